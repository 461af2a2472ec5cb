/*
 * Turns a recording's presentation into RealMedia header bytes, packet heads, index records and
 * size lists, and parses such bytes back into structs. The size functions and BuildRealHeader must
 * agree byte for byte, because chunk positions are calculated from the sizes and not searched for.
 * The readers share one convention: NeedMore means a longer buffer may succeed, Invalid means more
 * bytes will not help. FinishRealHeader joins both sides: it parses the header of an open file,
 * may walk the packets for their times, patches a copy in memory and writes that back in one go.
 */
#include "stream/real/rm_file.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/big_endian.h"
#include "platform/file_stream.h"

namespace {

// The texts as the header holds them: CONT texts up to 65,535 bytes, names up to 255.
std::string Cut(const std::string& s, size_t cap) { return s.size() > cap ? s.substr(0, cap) : s; }
constexpr size_t ContCap = 65535;

// The text is cut before its length is written, so the 16-bit length always matches the bytes that
// follow it.
void PutText16(std::string& out, const std::string& text) {
  const std::string t = Cut(text, ContCap);
  PutBe16(out, static_cast<uint32_t>(t.size()));
  out += t;
}

void PutText8(std::string& out, const std::string& text) {
  const std::string t = Cut(text, RealShortTextCap);
  out += static_cast<char>(t.size());
  out += t;
}

// Clamps instead of wrapping: a negative value becomes 0 and anything above 0xFFFFFFFF becomes
// 0xFFFFFFFF.
uint32_t U32(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, RealFileSizeLimit)); }

bool IdIs(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Reads the fields of a chunk in order, never past its end.
struct Fields {
  const uint8_t* p;
  size_t size;
  size_t at;
  bool ok = true;
  // ok is sticky: after one failed read every later read fails too and gives 0 or an empty text,
  // so a caller may read a whole chunk and test ok once at the end. The min keeps the subtraction
  // from wrapping if at ever lies past size.
  bool Need(size_t n) {
    ok = ok && n <= size - std::min(at, size);
    return ok;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    at += 4;
    return ReadBe32(p + at - 4);
  }
  uint16_t U16() {
    if (!Need(2)) return 0;
    at += 2;
    return ReadBe16(p + at - 2);
  }
  std::string Text(size_t n) {
    if (!Need(n)) return {};
    at += n;
    return std::string(reinterpret_cast<const char*>(p + at - n), n);
  }
};

// A header of any file has at most this many chunks and bytes before its data.
constexpr size_t HeaderChunkCap = 300;
// FinishRealHeader also reads at most this much of a file, so a header accepted there always fits
// its buffer.
constexpr size_t HeaderBytesCap = 4 * 1024 * 1024;

}  // namespace

int64_t RealContSize(const TRealPresentation& p) {
  // The fixed 18 bytes are 8 for identifier and size, 2 for the version and 2 for each of four
  // text lengths; the fourth text, the comment, is always written empty. The texts are measured
  // after the same cut PutText16 makes.
  return 18 + static_cast<int64_t>(Cut(p.Title, ContCap).size() + Cut(p.Author, ContCap).size() +
                                   Cut(p.Copyright, ContCap).size());
}

int64_t RealMdprSize(const TRealStreamInfo& s) {
  // The fixed 46 bytes are 8 for identifier and size, 2 + 2 for version and stream number, seven
  // 4-byte values, two 1-byte text lengths and the 4-byte length of the type-specific data.
  return 46 + static_cast<int64_t>(Cut(s.StreamName, RealShortTextCap).size() +
                                   Cut(s.MimeType, RealShortTextCap).size() + s.TypeSpecificData.size());
}

// With no streams and empty texts this is 18 + 18 + 50 + 18 = 104, which puts the DATA chunk at
// 86.
int64_t RealHeaderLength(const TRealPresentation& p) {
  int64_t n = static_cast<int64_t>(RealRmfChunkSize) + RealContSize(p) + static_cast<int64_t>(RealPropChunkSize) +
              static_cast<int64_t>(RealDataHeadSize);
  for (const TRealStreamInfo& s : p.Streams) n += RealMdprSize(s);
  return n;
}

int64_t RealDataOffset(const TRealPresentation& p) { return RealHeaderLength(p) - static_cast<int64_t>(RealDataHeadSize); }

std::string BuildRealHeader(const TRealPresentation& p) {
  std::string h;
  h.reserve(static_cast<size_t>(RealHeaderLength(p)));
  h += ".RMF";
  PutBe32(h, static_cast<uint32_t>(RealRmfChunkSize));
  h.append(10, '\0');  // object version, file version, number of headers
  h += "CONT";
  PutBe32(h, U32(RealContSize(p)));
  PutBe16(h, 0);
  PutText16(h, p.Title);
  PutText16(h, p.Author);
  PutText16(h, p.Copyright);
  PutBe16(h, 0);  // no comment
  h += "PROP";
  PutBe32(h, static_cast<uint32_t>(RealPropChunkSize));
  // Zeroes hold the place of the 42 bytes behind identifier and size, so the totals can later be
  // stored in place without moving any chunk.
  h.append(RealPropChunkSize - 8, '\0');
  for (size_t i = 0; i < p.Streams.size(); ++i) {
    const TRealStreamInfo& s = p.Streams[i];
    h += "MDPR";
    PutBe32(h, U32(RealMdprSize(s)));
    PutBe16(h, 0);
    // The stream number is the position in Streams, so the order of that vector decides which
    // packets belong to which MDPR.
    PutBe16(h, static_cast<uint32_t>(i));
    PutBe32(h, static_cast<uint32_t>(s.MaxBitRate));
    PutBe32(h, static_cast<uint32_t>(s.AvgBitRate));
    PutBe32(h, static_cast<uint32_t>(s.MaxPacketSize));
    PutBe32(h, static_cast<uint32_t>(s.AvgPacketSize));
    PutBe32(h, 0);  // start time
    PutBe32(h, static_cast<uint32_t>(s.Preroll));
    PutBe32(h, static_cast<uint32_t>(s.Duration));
    PutText8(h, s.StreamName);
    PutText8(h, s.MimeType);
    PutBe32(h, static_cast<uint32_t>(s.TypeSpecificData.size()));
    h += s.TypeSpecificData;
  }
  h += "DATA";
  // The size covers just the head until the end of the packets is known and FinishRealHeader or
  // the like replaces it.
  PutBe32(h, static_cast<uint32_t>(RealDataHeadSize));
  h.append(10, '\0');  // object version, number of packets, next data header
  return h;
}

void MarkRealHeaderWritten(TRealPresentation& p) {
  for (TRealStreamInfo& s : p.Streams) {
    s.TypeSpecificLen = static_cast<int32_t>(s.TypeSpecificData.size());
    s.OpaqueLen = s.TypeSpecificLen;
  }
}

std::string BuildRealPacketHead(uint16_t length, uint16_t stream, uint32_t timestamp, uint8_t flags) {
  std::string h;
  // The version must be 0, as ReadRealPacketHead rejects any other. The length is written as given
  // and has to include these 12 head bytes.
  PutBe16(h, 0);
  PutBe16(h, length);
  PutBe16(h, stream);
  PutBe32(h, timestamp);
  h += '\0';
  h += static_cast<char>(flags);
  return h;
}

std::string BuildRealIndexRecord(uint32_t timestamp, uint32_t offset, uint32_t packetCount) {
  std::string r;
  PutBe16(r, 0);
  PutBe32(r, timestamp);
  PutBe32(r, offset);
  PutBe32(r, packetCount);
  return r;
}

std::string BuildRealIndexHead(uint32_t records, uint16_t stream, uint32_t nextIndex) {
  std::string h = "INDX";
  // Two records give 20 + 2 * 14 = 48. The product is formed in 64 bits and then clamped, so a
  // huge count cannot wrap to a small size.
  PutBe32(h, U32(static_cast<int64_t>(RealIndexHeadSize) + int64_t{records} * static_cast<int64_t>(RealIndexRecordSize)));
  PutBe16(h, 0);
  PutBe32(h, records);
  PutBe16(h, stream);
  PutBe32(h, nextIndex);
  return h;
}

std::string BuildRealPacketSizeList(const std::vector<uint32_t>& sizes) {
  std::string f;
  f.reserve(4 + 4 * sizes.size());
  PutBe32(f, static_cast<uint32_t>(sizes.size()));
  for (uint32_t v : sizes) PutBe32(f, v);
  return f;
}

TRealRead ReadRealFileHeader(const uint8_t* data, size_t len, TRealFileHeader& h) {
  h = TRealFileHeader{};
  // With 4 to 7 bytes the identifier can already be judged, so a foreign file is refused without
  // waiting for more.
  if (len < 8) return len < 4 || IdIs(data, ".RMF") ? TRealRead::NeedMore : TRealRead::Invalid;
  if (!IdIs(data, ".RMF")) return TRealRead::Invalid;
  size_t pos = 0;
  for (size_t chunks = 0;; ++chunks) {
    // pos never exceeds len here, since a chunk is stepped over only after its whole size was
    // found in the buffer; the unsigned len - pos below relies on that.
    if (chunks >= HeaderChunkCap || pos > HeaderBytesCap) return TRealRead::Invalid;
    if (len - pos < 8) return TRealRead::NeedMore;
    const uint8_t* c = data + pos;
    const std::string id(reinterpret_cast<const char*>(c), 4);
    const uint32_t size = ReadBe32(c + 4);
    // A size of 0 would leave pos where it is, and one below 8 would put the next chunk inside
    // this one's own head.
    if (size < 8) return TRealRead::Invalid;
    h.Chunks.emplace_back(id, static_cast<int64_t>(pos));
    if (id == "DATA") {
      // Only the 18-byte head must be present. The DATA size is taken over unchecked against the
      // buffer, because the packets normally lie beyond it.
      if (len - pos < RealDataHeadSize) return TRealRead::NeedMore;
      Fields f{c, RealDataHeadSize, 8};
      h.DataChunkAt = static_cast<int64_t>(pos);
      h.DataSize = size;
      f.U16();
      h.DataPackets = f.U32();
      h.NextData = f.U32();
      return TRealRead::Ok;
    }
    // Tested before the length, so an absurd size ends as Invalid and does not keep a caller
    // fetching bytes.
    if (size > HeaderBytesCap) return TRealRead::Invalid;
    if (len - pos < size) return TRealRead::NeedMore;
    Fields f{c, size, 8};
    if (id == ".RMF") {
      f.U16();
      f.U32();
      h.HeaderCount = f.U32();
    } else if (id == "PROP") {
      f.U16();
      h.HaveProp = true;
      h.MaxBitRate = f.U32();
      h.AvgBitRate = f.U32();
      h.MaxPacketSize = f.U32();
      h.AvgPacketSize = f.U32();
      h.NumPackets = f.U32();
      h.Duration = f.U32();
      h.Preroll = f.U32();
      h.IndexOffset = f.U32();
      h.DataOffset = f.U32();
      h.NumStreams = f.U16();
      h.Flags = f.U16();
    } else if (id == "CONT") {
      f.U16();
      h.Title = f.Text(f.U16());
      h.Author = f.Text(f.U16());
      h.Copyright = f.Text(f.U16());
      h.Comment = f.Text(f.U16());
    } else if (id == "MDPR") {
      TRealMediaProps m;
      f.U16();
      m.StreamNumber = f.U16();
      m.MaxBitRate = f.U32();
      m.AvgBitRate = f.U32();
      m.MaxPacketSize = f.U32();
      m.AvgPacketSize = f.U32();
      m.StartTime = f.U32();
      m.Preroll = f.U32();
      m.Duration = f.U32();
      // This byte is read directly and not through a Fields method, so Need(1) has to guard it; on
      // failure the length is 0 and ok stays false.
      m.Name = f.Text(f.Need(1) ? c[f.at++] : 0);
      m.Mime = f.Text(f.Need(1) ? c[f.at++] : 0);
      m.TypeSpecific = f.Text(f.U32());
      h.Streams.push_back(std::move(m));
    }
    // Chunks with an unknown identifier read no fields, so ok is still true and they are stepped
    // over by their size.
    if (!f.ok) return TRealRead::Invalid;
    pos += size;
  }
}

TRealRead ReadRealPacketHead(const uint8_t* data, size_t len, TRealPacketHead& p) {
  if (len < RealPacketHeadSize) return TRealRead::NeedMore;
  if (ReadBe16(data) != 0) return TRealRead::Invalid;
  p.Length = ReadBe16(data + 2);
  p.Stream = ReadBe16(data + 4);
  p.Timestamp = ReadBe32(data + 6);
  p.Group = data[10];
  p.Flags = data[11];
  // The fields are filled in even when the length is refused. A length below 12 would let a walk
  // over packets stall or land inside the head.
  return p.Length < RealPacketHeadSize ? TRealRead::Invalid : TRealRead::Ok;
}

std::vector<TRealIndexRecord> ReadRealIndexRecords(const uint8_t* data, size_t len) {
  std::vector<TRealIndexRecord> out;
  out.reserve(len / RealIndexRecordSize);
  // Each record starts with a 2-byte version that is skipped. From 30 bytes two records are taken
  // and the last 2 bytes are left out.
  for (size_t at = 0; len - at >= RealIndexRecordSize; at += RealIndexRecordSize)
    out.push_back({ReadBe32(data + at + 2), ReadBe32(data + at + 6), ReadBe32(data + at + 10)});
  return out;
}

TRealRead ReadRealIndexChunk(const uint8_t* data, size_t len, TRealIndexChunk& c) {
  c = TRealIndexChunk{};
  if (len < RealIndexHeadSize) return len >= 4 && !IdIs(data, "INDX") ? TRealRead::Invalid : TRealRead::NeedMore;
  if (!IdIs(data, "INDX")) return TRealRead::Invalid;
  c.Size = ReadBe32(data + 4);
  c.Records = ReadBe32(data + 10);
  c.Stream = ReadBe16(data + 14);
  c.NextIndex = ReadBe32(data + 16);
  // 64 bits are needed because a 32-bit record count times 14 can pass 32 bits and would then look
  // small enough to fit.
  const uint64_t need = RealIndexHeadSize + uint64_t{c.Records} * RealIndexRecordSize;
  // The size counts the records (a head-only size of 20 is taken as well).
  if (c.Size < RealIndexHeadSize || (c.Size != RealIndexHeadSize && c.Size < need)) return TRealRead::Invalid;
  if (len < need) return TRealRead::NeedMore;
  c.Entries = ReadRealIndexRecords(data + RealIndexHeadSize, static_cast<size_t>(need) - RealIndexHeadSize);
  return TRealRead::Ok;
}

bool ReadRealPacketSizeList(const uint8_t* data, size_t len, std::vector<uint32_t>& sizes) {
  sizes.clear();
  if (len < 4) return false;
  const uint32_t count = ReadBe32(data);
  // Dividing the bytes present avoids an overflowing product and bounds the reserve below: 12
  // bytes allow a count of at most 2.
  if (count > (len - 4) / 4) return false;
  sizes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) sizes.push_back(ReadBe32(data + 4 + 4 * static_cast<size_t>(i)));
  return true;
}

namespace {

// Per stream number: its last packet time plus the step to it from the packet time before.
std::map<uint16_t, uint32_t> PacketDurations(const TFileStream& file, int64_t from, int64_t end) {
  struct Times {
    // Last starts at -1 so that a first packet at time 0 still counts as later; Step stays 0 until
    // a second, later time arrives.
    int64_t Last = -1, Step = 0;
  };
  std::map<uint16_t, Times> times;
  constexpr size_t Block = 1 << 20;
  std::string buf;
  int64_t bufAt = from;
  int64_t pos = from;
  while (pos + static_cast<int64_t>(RealPacketHeadSize) <= end) {
    // Payloads are skipped, so pos may jump far past the buffer. It is refilled at pos whenever
    // the next head is not wholly inside, which includes the first pass with its empty buffer.
    if (pos + static_cast<int64_t>(RealPacketHeadSize) > bufAt + static_cast<int64_t>(buf.size())) {
      buf.resize(static_cast<size_t>(std::min<int64_t>(Block, end - pos)));
      const int64_t got = file.ReadAt(pos, buf.data(), buf.size());
      if (got < static_cast<int64_t>(RealPacketHeadSize)) break;
      buf.resize(static_cast<size_t>(got));
      bufAt = pos;
    }
    TRealPacketHead ph;
    const auto* b = reinterpret_cast<const uint8_t*>(buf.data()) + (pos - bufAt);
    if (ReadRealPacketHead(b, RealPacketHeadSize, ph) != TRealRead::Ok || pos + ph.Length > end) break;
    Times& t = times[ph.Stream];
    const int64_t ts = ph.Timestamp;
    // Repeated or earlier times change nothing: 0, 40, 40, 80 leaves Last 80 and Step 40, which
    // gives a duration of 120.
    if (ts > t.Last) {
      if (t.Last >= 0) t.Step = ts - t.Last;
      t.Last = ts;
    }
    pos += ph.Length;
  }
  std::map<uint16_t, uint32_t> out;
  for (const auto& [stream, t] : times) out[stream] = U32(t.Last + t.Step);
  return out;
}

}  // namespace

bool FinishRealHeader(TFileStream& file, const TRealFinish& v, std::string* error, uint32_t* durationMs) {
  auto fail = [error](const char* why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // The header lies within the first bytes; read as much of them as the file has.
  const int64_t size = file.Size();
  std::string head(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 0), HeaderBytesCap)), '\0');
  if (file.ReadAt(0, head.data(), head.size()) != static_cast<int64_t>(head.size())) return fail("the header cannot be read");
  TRealFileHeader h;
  if (ReadRealFileHeader(BytesOf(head), head.size(), h) != TRealRead::Ok) return fail("the file has no RealMedia header");
  std::map<uint16_t, uint32_t> durations;
  uint32_t longest = v.DurationMs;
  if (v.DurationsFromPackets) {
    durations = PacketDurations(file, h.DataChunkAt + static_cast<int64_t>(RealDataHeadSize), v.DataEnd);
    longest = 0;
    for (const auto& [stream, ms] : durations) longest = std::max(longest, ms);
  }
  int mdpr = 0;
  for (const auto& [id, at] : h.Chunks) {
    auto* c = reinterpret_cast<uint8_t*>(head.data()) + at;
    if (id == "PROP") {
      // The offsets count from the chunk's start: 8 for identifier and size, 2 for the version and
      // four 4-byte values lead to 26. The stores stay inside the chunk because the reader
      // accepted it only with all its fields present.
      StoreBe32(c + 26, v.Packets);
      StoreBe32(c + 30, longest);
      if (v.SetPreroll) StoreBe32(c + 34, v.Preroll);
      StoreBe32(c + 38, v.IndexOffset);
    } else if (id == "MDPR" && v.DurationsFromPackets) {
      // Matched by the stream number in the chunk, not by its order; a stream without packets gets
      // 0.
      const auto d = durations.find(ReadBe16(c + 10));
      StoreBe32(c + 36, d == durations.end() ? 0 : d->second);
    } else if (id == "MDPR" && mdpr < 2) {
      // Here the order of the MDPR chunks decides, whatever stream number they carry; a third and
      // later one keeps its duration.
      StoreBe32(c + 36, v.StreamDurations[mdpr++]);
    } else if (id == "DATA") {
      // The size counts from the DATA identifier, so it includes the 18-byte head.
      StoreBe32(c + 4, U32(v.DataEnd - at));
      StoreBe32(c + 10, v.Packets);
    }
  }
  // head may hold up to 4 MiB and so packets too; only the bytes through the DATA head are written
  // back.
  const size_t used = static_cast<size_t>(h.DataChunkAt) + RealDataHeadSize;
  if (!file.WriteAt(0, head.data(), used)) return fail("the header cannot be written");
  if (durationMs != nullptr) *durationMs = longest;
  return true;
}
