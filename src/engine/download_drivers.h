#pragma once

// Registers every built driver (HTTP with its ICY recorder, FTP) and the download completion.
void InstallDownloadDrivers();
