/*
 * Maps an index to one of the object's own key events through a table of member pointers, whose
 * order has to match kKeyTable.
 */
#include "armconsole/console/IKeyHandler.h"

#include <stdexcept>

namespace logger {

namespace {

constexpr std::array<const tui::Event IKeyHandler::*, IKeyHandler::kKeyCount> kMembers = {
    &IKeyHandler::keyAltCtrlA, &IKeyHandler::keyAltCtrlB, &IKeyHandler::keyAltCtrlC, &IKeyHandler::keyAltCtrlD,
    &IKeyHandler::keyAltCtrlE, &IKeyHandler::keyAltCtrlF, &IKeyHandler::keyAltCtrlG, &IKeyHandler::keyAltCtrlH,
    &IKeyHandler::keyAltCtrlI, &IKeyHandler::keyAltCtrlJ, &IKeyHandler::keyAltCtrlK, &IKeyHandler::keyAltCtrlP,
    &IKeyHandler::keyAltCtrlN, &IKeyHandler::keyAltS,
};

}  // namespace

IKeyHandler::~IKeyHandler() = default;

const tui::Event& IKeyHandler::key(size_t index) const {
  // Indexes from 14 up throw before the table is read.
  if (index >= kKeyCount) throw std::out_of_range("IKeyHandler::key: index out of range");
  return this->*kMembers[index];
}

}  // namespace logger
