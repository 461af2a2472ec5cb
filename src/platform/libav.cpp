/*
 * Opens three FFmpeg libraries at run time and fills one table of function pointers from them. The
 * first Libav() call runs Load, which opens the libraries and then binds each entry point; later
 * calls return the same pointer. The outcome is all or nothing: a missing library or symbol gives
 * null, and that null is kept for the life of the process without a retry.
 */
#include "platform/libav.h"

#include <dlfcn.h>

#include <string>

namespace {

void* OpenLibrary(const char* name, int major) {
  // The major comes from the headers compiled against, so the loaded ABI matches the declared
  // types: "libavutil" with major 59 gives "libavutil.so.59".
  const std::string file = std::string(name) + ".so." + std::to_string(major);
  return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <typename Fn>
bool Bind(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(library, name));
  return fn != nullptr;
}

const TLibav* Load() {
  // Static because callers keep using the returned address; the libraries stay open so that its
  // pointers remain valid.
  static TLibav api;
  void* util = OpenLibrary("libavutil", LIBAVUTIL_VERSION_MAJOR);
  void* codec = OpenLibrary("libavcodec", LIBAVCODEC_VERSION_MAJOR);
  void* format = OpenLibrary("libavformat", LIBAVFORMAT_VERSION_MAJOR);
  if (util == nullptr || codec == nullptr || format == nullptr) return nullptr;
  // The chain stops at the first missing symbol, leaving later fields null, but the half-filled
  // table is not handed out. A new TLibav field needs its own Bind here, or it stays null while
  // Libav() still succeeds.
  const bool bound = Bind(format, "avformat_alloc_context", api.avformat_alloc_context) &&
                     Bind(format, "avformat_open_input", api.avformat_open_input) &&
                     Bind(format, "avformat_find_stream_info", api.avformat_find_stream_info) &&
                     Bind(format, "avformat_close_input", api.avformat_close_input) &&
                     Bind(util, "av_dict_set", api.av_dict_set) &&
                     Bind(util, "av_dict_set_int", api.av_dict_set_int) &&
                     Bind(util, "av_dict_free", api.av_dict_free) &&
                     Bind(util, "av_get_media_type_string", api.av_get_media_type_string) &&
                     Bind(codec, "avcodec_get_name", api.avcodec_get_name) &&
                     Bind(codec, "avcodec_find_encoder_by_name", api.avcodec_find_encoder_by_name) &&
                     Bind(format, "av_guess_format", api.av_guess_format) &&
                     Bind(format, "av_interleaved_write_frame", api.av_interleaved_write_frame) &&
                     Bind(format, "av_read_frame", api.av_read_frame) &&
                     Bind(format, "av_write_trailer", api.av_write_trailer) &&
                     Bind(format, "avformat_alloc_output_context2", api.avformat_alloc_output_context2) &&
                     Bind(format, "avformat_free_context", api.avformat_free_context) &&
                     Bind(format, "avformat_new_stream", api.avformat_new_stream) &&
                     Bind(format, "avformat_write_header", api.avformat_write_header) &&
                     Bind(format, "avio_closep", api.avio_closep) &&
                     Bind(format, "avio_open2", api.avio_open2) &&
                     Bind(codec, "av_packet_alloc", api.av_packet_alloc) &&
                     Bind(codec, "av_packet_free", api.av_packet_free) &&
                     Bind(codec, "av_packet_rescale_ts", api.av_packet_rescale_ts) &&
                     Bind(codec, "av_packet_unref", api.av_packet_unref) &&
                     Bind(codec, "avcodec_parameters_copy", api.avcodec_parameters_copy) &&
                     Bind(util, "av_strerror", api.av_strerror);
  return bound ? &api : nullptr;
}

}  // namespace

const TLibav* Libav() {
  static const TLibav* const api = Load();
  return api;
}
