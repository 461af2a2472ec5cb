#pragma once
// What a data handler does with an exception that escaped its phase work: the failure goes to
// the connection's log with its text, so a stopped or failed connection shows why.
class TVoskThread;

// Logs the exception being handled (call inside a catch block) as an error line of the
// connection: "Error occured: <what>".
void LogHandlerFailure(const TVoskThread& th);
