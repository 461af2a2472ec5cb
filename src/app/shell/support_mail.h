#pragma once
// Mails to the maker's support address: the links that open a new e-mail through the desktop.
#include <string>

inline constexpr const char* SupportMailAddress = "support@quennix.example";
// The subject of the ripper layouts' "Feedback and Support".
inline constexpr const char* FeedbackMailSubject = "Feedback and support of Glintorf";

// "mailto:" the support address with "?subject=" and, when body is not empty, "&body=";
// subject and body percent-encoded (every byte but letters, digits and "-._~").
std::string SupportMailLink(const std::string& subject, const std::string& body = {});
// Hands a mail link to the desktop's shell; a refusal or an error is swallowed.
void OpenMailThroughShell(const std::string& link);
