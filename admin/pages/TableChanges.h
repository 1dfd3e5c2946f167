// How the administration pages change the decision tables (filter/rules/DecisionTables.h):
// a page never edits a table in force. Under one change of the tables it copies the table
// it changes, edits the copy, writes the table's file from the copy and, only once the
// file is written, puts the copy in force with the other tables as they are, in one
// exchange: a change that could not be saved never holds (a reload would silently take
// it back), no decision sees part of an edit, and a reload, an update or a consolidation, which
// hold a change too from their reading of the files to the putting in force of what they read,
// never puts back tables older than the edit. Pages write their answer after the change is over, so
// that a slow browser never holds up the others.
#pragma once

#include <memory>
#include <optional>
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

// As ChangeTables, for an op that writes the files of the copies it made before it
// returns: op returns an empty optional when a file could not be written, and next then
// stays out of force. Returns op's result.
template <typename Op>
auto ChangeTablesIfSaved(klv::filter::CDecisionTables &tables, Op op) {
  klv::filter::CDecisionTables::CChange change(tables);
  klv::filter::CTableSet next = change.Current();
  auto result = op(change.Current(), next);
  if (result) change.Install(std::move(next));
  return result;
}

// Runs op(rules) on a staged copy of the rules in force (its changing operations write
// nothing). When op changed the copy, the rule file is written from it once and the copy
// goes into force in place of the rules; when the file cannot be written (logged), the
// rules in force stay as they were and the result is empty. Otherwise op's result.
template <typename Op>
auto ChangeRules(klv::filter::CDecisionTables &tables, Op op)
    -> std::optional<decltype(op(std::declval<CPerfiles &>()))> {
  klv::filter::CDecisionTables::CChange change(tables);
  std::shared_ptr<CPerfiles> rules = change.Current().rules->StagedCopy();
  auto result = op(*rules);
  if (!rules->Unsaved()) return result;
  if (!rules->Save()) return std::nullopt;
  klv::filter::CTableSet next = change.Current();
  next.rules = std::move(rules);
  change.Install(std::move(next));
  return result;
}

}  // namespace klv::admin
