#pragma once
// The messages of one RTMP connection, read chunk by chunk with the RTMP library's packet reader
// and handled by its client (control, commands, metadata). Every message and every body the
// library leaves behind is freed here, also when a read fails half-way; a chunk or a message out
// of step (ChunkOutOfStep, MessageBodyInStep) ends the reading before the library takes it
// further.
#include <librtmp/rtmp.h>

#include <cstdint>
#include <unordered_map>

namespace brenthaze {

class MessageReader {
 public:
  explicit MessageReader(RTMP* r);
  ~MessageReader();
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  // After the connect: handles the server's messages until it starts the play; false when it
  // does not (refused, no such stream, the connection ended).
  bool StartPlay();

  enum class Outcome {
    Message,    // a message that carries FLV data: Message()
    ServerEnd,  // the server ended the stream (play complete, stop, unpublish, "stream EOF")
    Ended,      // the connection ended, failed or timed out
    OutOfStep,  // a chunk out of step: OutOfStepChunk(), OutOfStepWhy()
  };
  Outcome Next();

  // The message of the last Next, valid until the next call, and the chunks it came in.
  const RTMPPacket& Message() const { return message_; }
  uint64_t FirstChunk() const { return first_chunk_; }
  uint64_t LastChunk() const { return chunks_; }
  uint64_t OutOfStepChunk() const { return out_of_step_chunk_; }
  const char* OutOfStepWhy() const { return out_of_step_why_; }

 private:
  enum class Chunk { Part, Whole, Failed, OutOfStep };
  struct ChunkStream {
    bool Opened = false;
    char* OpenBody = nullptr;  // the library's body of a message not whole yet
    uint64_t FirstChunk = 0;
  };
  Chunk ReadChunk();
  // Lets the library handle the whole message; false when the message is out of step (its body
  // not for the library to decode, or a chunk size it set).
  bool Handle(int& kind);
  bool MessagesOpen() const;
  void Release();
  void Forget();  // the library closed the session and freed what it held
  Outcome Stop();

  RTMP* r_;
  RTMPChunk chunk_{};
  RTMPPacket message_{};
  std::unordered_map<int, ChunkStream> streams_;
  uint64_t chunks_ = 0;
  uint64_t first_chunk_ = 0;
  uint64_t out_of_step_chunk_ = 0;
  const char* out_of_step_why_ = "";
};

}  // namespace brenthaze
