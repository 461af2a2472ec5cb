#pragma once

// Puts every built driver (HTTP, ICY recording, FTP) into the worker's driver table.
void InstallDownloadDrivers();
