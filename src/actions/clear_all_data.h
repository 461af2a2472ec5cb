#pragma once
// Clear All Data over both tables (tasks and stations).

// Marks every task deleted, zeroes the task counters, rebuilds the built-in stations and
// categories and empties the queues.
void ClearAllData();
