#pragma once
// FFmpeg's libraries, opened on first use: the program and its tests start without loading
// them (with their codecs they are well over a hundred shared libraries).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
}

// The entry points the converter calls, named as the libraries name them.
struct TLibav {
  decltype(&::avformat_alloc_context) avformat_alloc_context = nullptr;
  decltype(&::avformat_open_input) avformat_open_input = nullptr;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
  decltype(&::avformat_close_input) avformat_close_input = nullptr;
  decltype(&::av_dict_set) av_dict_set = nullptr;
  decltype(&::av_dict_set_int) av_dict_set_int = nullptr;
  decltype(&::av_dict_free) av_dict_free = nullptr;
  decltype(&::av_get_media_type_string) av_get_media_type_string = nullptr;
  decltype(&::avcodec_get_name) avcodec_get_name = nullptr;
  decltype(&::avcodec_find_encoder_by_name) avcodec_find_encoder_by_name = nullptr;
};

// The libraries of the major versions built against, loaded once; null when one of them or
// one of the entry points is missing.
const TLibav* Libav();
