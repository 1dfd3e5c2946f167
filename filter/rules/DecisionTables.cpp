#include "filter/rules/DecisionTables.h"

namespace klv::filter {

CReadMostlyLock g_DecisionTables;

}  // namespace klv::filter
