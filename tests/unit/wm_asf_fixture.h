/*
 * Builds byte images from the inside out: the Put helpers append little-endian fields to a vector,
 * AsfObject wraps such a body in its identifier and size, and HeaderObject strings finished
 * objects together into a header. The calls share no state, so a test owns the bytes it gets and
 * can damage them without touching another's. ReadFixture instead loads a whole recording from the
 * fixture directory.
 */
#pragma once
// Builders of small ASF headers and packets for the Windows Media tests.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stream/wm/asf_bytes.h"

namespace sqtest {

using Bytes = std::vector<uint8_t>;

inline void PutGuid(Bytes& b, const TAsfGuid& g) { b.insert(b.end(), g.begin(), g.end()); }
inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An object: identifier, size (the body's length + 24, unless given), body.
inline Bytes AsfObject(const TAsfGuid& g, const Bytes& body, int64_t size = -1) {
  Bytes b;
  PutGuid(b, g);
  Put64(b, size >= 0 ? static_cast<uint64_t>(size) : body.size() + 24);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

struct FileProps {
  uint64_t PacketCount = 100;
  uint64_t PlayDuration = 123456789;  // 100 ns
  uint64_t Preroll = 3000;
  uint32_t MinPacket = 3200;
  uint32_t MaxBitrate = 64000;
};

// With the 24-byte head the packet count lands at offset 56 and the object is 104 bytes long;
// positions expected in the tests rest on this order of fields.
inline Bytes FilePropsObject(const FileProps& f) {
  Bytes body;
  for (int i = 0; i < 16; ++i) body.push_back(static_cast<uint8_t>(0xA0 + i));  // File ID
  Put64(body, 999999);            // file size
  Put64(body, 0);                 // creation date
  Put64(body, f.PacketCount);
  Put64(body, f.PlayDuration);
  Put64(body, f.PlayDuration);    // send duration
  Put64(body, f.Preroll);
  Put32(body, 2);                 // flags
  Put32(body, f.MinPacket);
  Put32(body, f.MinPacket);
  Put32(body, f.MaxBitrate);
  return AsfObject(AsfFilePropertiesGuid, body);
}

inline Bytes StreamPropsObject(const TAsfGuid& type) {
  Bytes body;
  PutGuid(body, type);
  body.resize(body.size() + 38, 0);  // error correction type, offsets, lengths, flags
  return AsfObject(AsfStreamPropertiesGuid, body);
}

// A Header Object around the objects; the Data Object head follows when withData.
inline Bytes HeaderObject(const std::vector<Bytes>& objects, bool withData = true) {
  Bytes inner;
  for (const Bytes& o : objects) inner.insert(inner.end(), o.begin(), o.end());
  Bytes body;
  Put32(body, static_cast<uint32_t>(objects.size()));
  body.push_back(1);
  body.push_back(2);
  body.insert(body.end(), inner.begin(), inner.end());
  Bytes h = AsfObject(AsfHeaderObjectGuid, body);
  if (withData) {
    Bytes data;
    PutGuid(data, AsfDataObjectGuid);
    // Size and count announce 10 packets of 3200 bytes, though only this 50-byte head is written.
    Put64(data, 50 + 10 * 3200);
    data.resize(data.size() + 16, 0);
    Put64(data, 10);
    data.push_back(1);
    data.push_back(1);
    h.insert(h.end(), data.begin(), data.end());
  }
  return h;
}

// A file that cannot be opened gives an empty vector and no error, so the caller has to check the
// size.
inline Bytes ReadFixture(const std::string& name) {
  std::ifstream f(std::string(SQ_FIXTURE_DIR) + "/asf/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace sqtest
