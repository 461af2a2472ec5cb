#pragma once
// What the core asks of the capture page: the captured-address list changed (rows added).
class CapturePageRequests {
 public:
  virtual ~CapturePageRequests() = default;
  virtual void CapturedUrlsChanged() = 0;
};
