#pragma once
// The FTP control connection's replies, read without I/O: reply lines into replies (multi-line
// ones included), and the numbers of the 227 (PASV) and 213 (SIZE) replies.
#include <cstdint>
#include <string>

// The three-digit code (100-999) at the start of a line.
bool FtpReplyCodeAt(const std::string& line, int& code);

// One line of the control connection, its CR removed. replyCode carries the code of a
// multi-line reply being read between calls (0 outside one). True when the line ends a reply,
// with that reply's code; the line is then the reply's last line.
bool TakeFtpReplyLine(const std::string& line, int& replyCode, int& code);

// The data port of a 227 reply's text after the code: six numbers 0-255, bracketed or not.
// False for anything else and for port 0.
bool ParsePasvReply(const std::string& text, uint16_t& port);

// A non-negative decimal 64-bit number (leading blanks allowed, trailing blanks and CR too,
// other text not): the size of a 213 reply.
bool ParseFtpSize(const std::string& text, int64_t& out);
