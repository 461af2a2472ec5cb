/*
 * Streams the text itself; a field with no string prints as empty.
 */
#include "tasks/task_text.h"

#include <ostream>

std::ostream& operator<<(std::ostream& os, const TTaskText& t) { return os << t.str(); }
