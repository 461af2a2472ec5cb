// A library without the RTMP file builder's entry point.
extern "C" int SomethingElse() { return 1; }
