#include "calibserver/dual_robot_link/PopupHandler.h"

namespace dualRobot {
namespace {

// The ids of every handler of the process.
std::atomic<int32_t> nextDialogId{0};

}  // namespace

void dualCalibPopupMessage::serialize(std::string& buffer) const {
  appendInt(buffer, kPopupPacketType);
  appendInt(buffer, kind);
  appendInt(buffer, id);
  appendString(buffer, title);
  appendString(buffer, text);
}

PopupHandler::PopupHandler(IDualCalibMessageHandler* messageSink) : sink(messageSink) {}

PopupHandler::~PopupHandler() { clearDialogs(); }

void PopupHandler::post(dualCalibMessage* message) {
  if (sink != nullptr) {
    sink->addMessage(message);
  } else {
    delete message;
  }
}

popupDialog* PopupHandler::findDialog(const std::string& title, const std::string& text) const {
  for (const auto& [id, dialog] : dialogs) {
    if (dialog->title == title && dialog->text == text) return dialog;
  }
  return nullptr;
}

popupDialog* PopupHandler::showDialog(const std::string& title, const std::string& text) {
  utility::AutoLock lock(mutex);
  popupDialog* dialog = findDialog(title, text);
  if (dialog == nullptr) {
    const int32_t id = nextDialogId.fetch_add(1);
    dialog = new popupDialog(title, text, id);
    dialogs.emplace(id, dialog);
  }
  post(new dualCalibPopupMessage(dualCalibPopupMessage::kDialog, dialog->id, title, text));
  return dialog;
}

void PopupHandler::showMessage(const std::string& title, const std::string& text) {
  utility::AutoLock lock(mutex);
  post(new dualCalibPopupMessage(dualCalibPopupMessage::kMessage, -1, title, text));
}

void PopupHandler::setResponse(int32_t id, int32_t response) {
  utility::AutoLock lock(mutex);
  const auto found = dialogs.find(id);
  if (found != dialogs.end()) found->second->response.store(response);
}

void PopupHandler::removeDialog(popupDialog* dialog) {
  if (dialog == nullptr) return;
  utility::AutoLock lock(mutex);
  const auto found = dialogs.find(dialog->id);
  if (found == dialogs.end() || found->second != dialog) return;
  delete found->second;
  dialogs.erase(found);
}

void PopupHandler::clearDialogs() {
  utility::AutoLock lock(mutex);
  for (auto& [id, dialog] : dialogs) delete dialog;
  dialogs.clear();
}

size_t PopupHandler::openDialogs() {
  utility::AutoLock lock(mutex);
  return dialogs.size();
}

}  // namespace dualRobot
