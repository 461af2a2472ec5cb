#pragma once
// FFmpeg's libraries, opened on first use: the program and its tests start without loading
// them (with their codecs they are well over a hundred shared libraries).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

// The entry points the converter and the QuickTime file builder call, named as the libraries
// name them.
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
  decltype(&::av_guess_format) av_guess_format = nullptr;
  decltype(&::av_interleaved_write_frame) av_interleaved_write_frame = nullptr;
  decltype(&::av_read_frame) av_read_frame = nullptr;
  decltype(&::av_write_trailer) av_write_trailer = nullptr;
  decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2 = nullptr;
  decltype(&::avformat_free_context) avformat_free_context = nullptr;
  decltype(&::avformat_new_stream) avformat_new_stream = nullptr;
  decltype(&::avformat_write_header) avformat_write_header = nullptr;
  decltype(&::avio_closep) avio_closep = nullptr;
  decltype(&::avio_open2) avio_open2 = nullptr;
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  decltype(&::av_packet_rescale_ts) av_packet_rescale_ts = nullptr;
  decltype(&::av_packet_unref) av_packet_unref = nullptr;
  decltype(&::avcodec_parameters_copy) avcodec_parameters_copy = nullptr;
  decltype(&::av_strerror) av_strerror = nullptr;
};

// The libraries of the major versions built against, loaded once; null when one of them or
// one of the entry points is missing.
const TLibav* Libav();
