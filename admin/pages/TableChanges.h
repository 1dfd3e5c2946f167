// How the administration pages change the decision tables (filter/rules/DecisionTables.h):
// a page never edits a table in force. Under one change of the tables it copies the table
// it changes, edits the copy (which also rewrites the table's file) and puts the copy in
// force with the other tables as they are, in one exchange: no decision sees part of an
// edit, and a reload, an update or a consolidation, which hold a change too from their
// reading of the files to the putting in force of what they read, never puts back tables
// older than the edit. Pages write their answer after the change is over, so that a slow
// browser never holds up the others.
#pragma once

#include <memory>
#include <utility>

#include "filter/rules/DecisionTables.h"
#include "filter/rules/Perfiles.h"

namespace klv::admin {

// Runs op(current, next) under one change of tables: next starts as a copy of the set in
// force (the same tables); op puts in next the copies it made and changed, and next then
// goes into force. Returns op's result.
template <typename Op>
auto ChangeTables(klv::filter::CDecisionTables &tables, Op op) {
  klv::filter::CDecisionTables::CChange change(tables);
  klv::filter::CTableSet next = change.Current();
  auto result = op(change.Current(), next);
  change.Install(std::move(next));
  return result;
}

// Runs op(rules) on a copy of the rules in force, which then goes into force in their
// place (the rule set's changing operations rewrite the rule file as they go). Returns
// op's result.
template <typename Op>
auto ChangeRules(klv::filter::CDecisionTables &tables, Op op) {
  return ChangeTables(tables,
                      [&](const klv::filter::CTableSet &current, klv::filter::CTableSet &next) {
                        std::shared_ptr<CPerfiles> rules = current.rules->Copy();
                        auto result = op(*rules);
                        next.rules = std::move(rules);
                        return result;
                      });
}

}  // namespace klv::admin
