#pragma once
// Scheduled feed checks: the subscriptions that are due by CheckNewEpisodes are queued.
#include <cstdint>
#include <ctime>
#include <string>

// Whether a subscription last checked at lastCheckTime ("yyyymmddhhmm", empty before the first
// check) is due at `now` under the check mode (0 hourly, 1 daily, 2 weekly; others never).
bool PodcastCheckDue(uint8_t mode, const std::string& lastCheckTime, const std::tm& now);

// WM_STARTSCHEDULEDPODCASTS: queues (state 6) every scheduled subscription that is due and not
// already running, waiting or queued, stamping its LastCheckTime; wakes the queue pump when any
// was queued. Returns how many were queued. Main thread; takes DownTaskLock.
int32_t StartScheduledPodcasts(const std::tm& now);
