#pragma once
// Texts of the result codes (HRESULTs of Windows Media Services) that MMS replies carry.
#include <cstdint>
#include <string>

// The text of a code given as 8 upper-case hexadecimal digits; compared exactly, so another
// spelling gives "unknown error(" + code + ")". An empty code gives an empty text.
std::string WmsResultText(const std::string& code);

// The code of a reply's 32-bit result as that text.
std::string WmsResultCode(uint32_t result);

// WmsResultText for task taskNo; for 80070005 (access denied) on a task that came from a parent
// (ParentID > 0) it also posts WM_REFETCHPARENT (task number, 0) to the main window, every time.
std::string GetWmsErrorText(int32_t taskNo, const std::string& code);
