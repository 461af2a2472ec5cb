#include "makerlibs/brenthaze/message_reader.h"

#include <string_view>

#include "makerlibs/brenthaze/chunk_check.h"

namespace brenthaze {

namespace {

void FreeBody(char* body) {
  RTMPPacket p{};
  p.m_body = body;
  RTMPPacket_Free(&p);
}

bool CarriesFlv(uint8_t type) {
  return type == RTMP_PACKET_TYPE_AUDIO || type == RTMP_PACKET_TYPE_VIDEO || type == RTMP_PACKET_TYPE_INFO;
}

// The user-control event "stream EOF": how nginx ends a live stream when its publisher stops (it
// sends no status then), and an on-demand one at its end. librtmp itself takes it only for its
// own pauses.
bool StreamEof(const RTMPPacket& m) {
  return m.m_packetType == RTMP_PACKET_TYPE_CONTROL && m.m_nBodySize >= 6 && m.m_body[0] == 0 && m.m_body[1] == 1;
}

}  // namespace

MessageReader::MessageReader(RTMP* r) : r_(r) {}

MessageReader::~MessageReader() {
  Release();
  // The library keeps a copy of each chunk stream's last header, with the chunk record it was
  // read into: that record goes with this reader.
  for (int i = 0; i < r_->m_channelsAllocatedIn; ++i)
    if (r_->m_vecChannelsIn[i] != nullptr) r_->m_vecChannelsIn[i]->m_chunk = nullptr;
}

void MessageReader::Release() {
  RTMPPacket_Free(&message_);
  message_ = RTMPPacket{};
}

void MessageReader::Forget() { streams_.clear(); }

bool MessageReader::MessagesOpen() const {
  for (const auto& [channel, s] : streams_)
    if (s.OpenBody != nullptr) return true;
  return false;
}

MessageReader::Chunk MessageReader::ReadChunk() {
  // A fresh record for every chunk: a chunk stream no header opened inherits nothing.
  RTMPPacket p{};
  p.m_chunk = &chunk_;
  chunk_.c_headerSize = 0;
  if (!RTMP_ReadPacket(r_, &p)) {
    // A body the library took for this chunk and did not keep is freed here; the body of an
    // open message stays the library's (freed when it closes the session).
    if (p.m_body != nullptr) {
      const auto s = streams_.find(p.m_nChannel);
      if (s == streams_.end() || s->second.OpenBody != p.m_body) RTMPPacket_Free(&p);
    }
    Forget();
    return Chunk::Failed;
  }
  chunks_ += 1;
  ChunkStream& s = streams_[p.m_nChannel];
  const RTMPPacket* stored = p.m_nChannel < r_->m_channelsAllocatedIn ? r_->m_vecChannelsIn[p.m_nChannel] : nullptr;
  char* const storedBody = stored != nullptr ? stored->m_body : nullptr;
  // A full header on an open message: the library took a new body and left the open one.
  if (s.OpenBody != nullptr && s.OpenBody != storedBody && s.OpenBody != p.m_body) FreeBody(s.OpenBody);
  ChunkFacts f;
  f.HeaderType = chunk_.c_headerSize > 0 ? uint8_t(uint8_t(chunk_.c_header[0]) >> 6) : 3;
  f.StreamOpened = s.Opened;
  f.MessageOpen = s.OpenBody != nullptr;
  f.MessageType = p.m_packetType;
  f.MessageStream = uint32_t(p.m_nInfoField2);
  f.PlayStream = uint32_t(r_->m_stream_id);
  if (const char* why = ChunkOutOfStep(f)) {
    // A whole message's body is no longer the library's.
    if (RTMPPacket_IsReady(&p)) RTMPPacket_Free(&p);
    s.OpenBody = storedBody;
    out_of_step_chunk_ = chunks_;
    out_of_step_why_ = why;
    return Chunk::OutOfStep;
  }
  if (f.HeaderType <= 1) s.Opened = true;
  if (!RTMPPacket_IsReady(&p)) {
    if (s.OpenBody == nullptr) s.FirstChunk = chunks_;
    s.OpenBody = storedBody;
    return Chunk::Part;
  }
  first_chunk_ = s.OpenBody != nullptr ? s.FirstChunk : chunks_;
  s.OpenBody = nullptr;
  message_ = p;
  return Chunk::Whole;
}

bool MessageReader::Handle(int& kind) {
  if (!MessageBodyInStep(message_.m_packetType, std::string_view(message_.m_body, message_.m_nBodySize))) {
    out_of_step_why_ = "a command or data message that is not whole AMF0";
    return false;
  }
  const int chunkSize = r_->m_inChunkSize;
  const bool open = MessagesOpen();
  kind = RTMP_ClientPacket(r_, &message_);
  if (!RTMP_IsConnected(r_)) Forget();
  if (ChunkSizeInStep(r_->m_inChunkSize, chunkSize, open)) return true;
  out_of_step_why_ = "a chunk size set while messages were open";
  return false;
}

MessageReader::Outcome MessageReader::Stop() {
  out_of_step_chunk_ = chunks_;
  return Outcome::OutOfStep;
}

bool MessageReader::StartPlay() {
  r_->m_mediaChannel = 0;
  while (!r_->m_bPlaying) {
    if (!RTMP_IsConnected(r_)) return false;
    const Chunk c = ReadChunk();
    if (c == Chunk::Failed || c == Chunk::OutOfStep) return false;
    if (c == Chunk::Part) continue;
    // Stream data before the play started is not the play's.
    if (message_.m_nBodySize == 0 || CarriesFlv(message_.m_packetType)) {
      Release();
      continue;
    }
    int kind = 0;
    const bool inStep = Handle(kind);
    Release();
    if (!inStep) return false;
  }
  return true;
}

MessageReader::Outcome MessageReader::Next() {
  Release();
  for (;;) {
    if (!RTMP_IsConnected(r_)) return Outcome::Ended;
    const Chunk c = ReadChunk();
    if (c == Chunk::Failed) return Outcome::Ended;
    if (c == Chunk::OutOfStep) return Outcome::OutOfStep;
    if (c == Chunk::Part) continue;
    if (message_.m_nBodySize == 0) {
      Release();
      continue;
    }
    // Outside librtmp's own pauses of an on-demand stream, the server's end.
    if (StreamEof(message_) && r_->m_pausing == 0) {
      Release();
      return Outcome::ServerEnd;
    }
    int kind = 0;
    if (!Handle(kind)) {
      Release();
      return Stop();
    }
    if (kind == 2) {
      Release();
      return Outcome::ServerEnd;
    }
    if (kind == 0) {
      Release();
      continue;
    }
    // After a pause the server may send again what came before it.
    if (r_->m_pausing == 3) {
      if (message_.m_nTimeStamp <= r_->m_mediaStamp) {
        Release();
        continue;
      }
      r_->m_pausing = 0;
    }
    return Outcome::Message;
  }
}

}  // namespace brenthaze
