/*
 * Cuts the buffer into items with two readers: while no message is begun, NextRtspItem looks at
 * the next bytes and a whole frame is handed over in place; other items go to reader_, which keeps
 * a half-read message from one Walk to the next. The caller must drop the Used bytes and put the
 * rest before the new data.
 */
#include "stream/quicktime/qt_data_split.h"

TQtWalk TQtDataSplitter::Walk(const uint8_t* data, size_t len, size_t maxItems,
                              const std::function<void(const TQtItem&)>& onItem) {
  TQtWalk w;
  while (w.Used < len) {
    if (w.Items >= maxItems) {
      w.End = TQtWalkEnd::Budget;
      return w;
    }
    const uint8_t* p = data + w.Used;
    const size_t left = len - w.Used;
    if (!reader_.Started()) {
      // Blank lines between items are skipped here: the message reader would take the frame
      // behind them for the start of a head.
      if (*p == '\r' || *p == '\n') {
        ++w.Used;
        continue;
      }
      const TRtspItem it = NextRtspItem(p, left);
      // Used still stands at the item's first byte, so the caller holds all of it and not just its
      // tail.
      if (it.Kind == TRtspItemKind::NeedMore) break;
      if (it.Kind == TRtspItemKind::Invalid) {
        w.End = TQtWalkEnd::Unrecognised;
        return w;
      }
      if (it.Kind == TRtspItemKind::Frame) {
        onItem(TQtItem{TQtItemKind::Frame, it.Channel, p, it.Size, nullptr});
        w.Used += it.Size;
        ++w.Items;
        continue;
      }
    }
    size_t used = 0;
    const TRtspRead r = reader_.Feed(p, left, used);
    w.Used += used;
    if (r == TRtspRead::Invalid) {
      w.End = TQtWalkEnd::Invalid;
      return w;
    }
    if (r == TRtspRead::Message) {
      const TRtspMessage& m = reader_.Message();
      onItem(TQtItem{m.IsReply ? TQtItemKind::Reply : TQtItemKind::ServerRequest, 0, nullptr, 0, &m});
      ++w.Items;
    }
  }
  w.End = TQtWalkEnd::NeedMore;
  return w;
}
