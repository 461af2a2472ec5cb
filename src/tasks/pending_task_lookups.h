/*
 * Declares lookups over the task and site tables along with a few notification hooks. Task numbers
 * count from 1 and a result of 0 means nothing was found; FindSameLocalFileTask differs in taking
 * a position that counts from 0, though it returns a task number.
 */
#pragma once
// TEMPORARY: declarations of task lookups that arrive with the lookups branch; removed then.
#include <cstdint>
#include <string>

void GetTaskStatusText(int32_t taskNo, std::string& text);
void AddHistory(int32_t taskNo, const std::string& url, const std::string& message, int32_t unused = 0);
int32_t FindSiteForUrl(const std::string& url);
int32_t FindSiteForTask(int32_t taskNo);
int32_t GetMaxTaskSeqNo();
int32_t FindTaskById(int32_t taskId);
int32_t FindTaskIndexById(int32_t taskId);
int32_t UpdateParentTaskState(int32_t taskNo);
void MarkChildrenDeleted(int32_t taskNo, int32_t mode);
int32_t FindSameLocalFileTask(int32_t taskPos);
void MakeUniqueLocalName(int32_t taskNo, std::string& newPath);
void RefreshTaskNode(int32_t taskNo);
uint8_t GetLiveBroadcastTaskState(int32_t stationId);
void TraceText(const std::string& text);
void RequestCategoryTreeRefresh();
