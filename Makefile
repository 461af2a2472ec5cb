# Sonorquill: `make run` starts the program, `make test` builds it and runs every test.
# Both install the Debian packages they need first (as root), on a fresh Debian 12 machine.

BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
JOBS       ?= $(shell nproc)

# Build tools and libraries, then the real peers the tests talk to.
BUILD_PKGS := cmake ninja-build g++ make pkg-config ccache qt6-base-dev libgl-dev \
              libgtest-dev libgmock-dev libexpat1-dev libpugixml-dev
RUN_PKGS   := xvfb xauth
# Real peers and checkers the tests run: one line each, so branches add without clashing.
PEER_PKGS  := nginx-light
PEER_PKGS  += python3-feedparser libxml2-utils
PEER_PKGS  += python3 microsocks dante-server
PEER_PKGS  += icecast2 ffmpeg
PEER_PKGS  += vsftpd python3-pyftpdlib
PEER_PKGS  += desktop-file-utils
# The other clients and tools of the benchmarks (make bench).
BENCH_PKGS := curl wget aria2 time bc
PKGS       := $(BUILD_PKGS) $(RUN_PKGS) $(PEER_PKGS) $(BENCH_PKGS)

# CI builds with warnings as errors and without debug information (quicker to compile).
ifeq ($(CI),true)
WERROR := ON
DEBUG_FLAGS := -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
else
WERROR ?= OFF
DEBUG_FLAGS :=
endif

# ccache hits across clones of the tree (CI builds a fresh clone in another folder).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSQ_WERROR=$(WERROR) \
               -DCMAKE_CXX_COMPILER_LAUNCHER=ccache $(DEBUG_FLAGS)
# The sanitizer builds need no optimiser time of their own; g++ 12 warns inside its own
# headers under ASan, so only the main build treats warnings as errors.
SAN_FLAGS   := -DSQ_WITH_GUI=OFF -DSQ_WERROR=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"

.PHONY: deps configure build run test test-main test-asan test-tsan bench clean

deps:
	@missing=""; \
	for p in $(PKGS); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    added_policy=""; \
	    if [ ! -e /usr/sbin/policy-rc.d ]; then \
	      printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d && added_policy=1; \
	    fi; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	    rc=$$?; [ -n "$$added_policy" ] && rm -f /usr/sbin/policy-rc.d; \
	    exit $$rc; \
	  else \
	    echo "Missing Debian packages. Run as root:"; \
	    echo "  apt-get update && apt-get install -y --no-install-recommends$$missing"; \
	    exit 1; \
	  fi; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display found. Start the program under a virtual display with:"; \
	  echo "  xvfb-run -a make run"; \
	  exit 1; \
	fi
	$(BUILD)/src/sonorquill

test-main: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Address and undefined-behaviour sanitizers over the core's unit tests.
test-asan: deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_FLAGS) $(SAN_FLAGS) -DSQ_SANITIZE=address,undefined
	cmake --build $(BUILD_ASAN) -j $(JOBS) --target sq_unit_tests
	cd $(BUILD_ASAN) && ctest --output-on-failure -j $(JOBS) -L unit --timeout 600

# Thread sanitizer over the platform and engine tests.
test-tsan: deps
	cmake -S . -B $(BUILD_TSAN) $(CMAKE_FLAGS) $(SAN_FLAGS) -DSQ_SANITIZE=thread
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target sq_unit_tests
	cd $(BUILD_TSAN) && ctest --output-on-failure -j $(JOBS) -R '^unit\.(Platform|Engine)' --timeout 600

test: test-main test-asan test-tsan

bench: build
	@ls bench/*.sh >/dev/null 2>&1 && for b in bench/*.sh; do bash $$b $(BUILD); done || echo "no benchmarks yet"

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)
