#pragma once
// Pop-up dialogs of the dual-robot calibration on its front end.
//
// The calibration sequence shows a dialog (a question the operator answers)
// or a plain message through IPopupHandler. PopupHandler keeps the open
// dialogs of one front-end connection, queues each request as a pop-up
// message on that connection's message queue, and stores the answers the
// front end sends back.
//
// Dialog ids come from one process-wide counter: 0 for the first dialog of
// the process, never reused. Asking a question that is still open sends it
// again under the same id and returns the same record, with any answer
// already given.
//
// Threads: the connection's thread calls setResponse, the control thread
// everything else and reads `response` of the records it holds. Every
// operation holds the handler's mutex; the sink's addMessage is called with
// it held (the sink never calls back), so the lock order is handler, then
// queue.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "calibserver/dual_robot_link/DualCalibMessage.h"
#include "utility/Mutex.h"

namespace dualRobot {

// One open dialog.
struct popupDialog {
  popupDialog(std::string title, std::string text, int32_t id) : title(std::move(title)), text(std::move(text)), id(id) {}

  const std::string title;
  const std::string text;
  // -1 while unanswered, else the last value the front end sent.
  std::atomic<int32_t> response{-1};
  const int32_t id;
};

// [int 0x503][int kind][int id][string title][string text].
class dualCalibPopupMessage : public dualCalibMessage {
 public:
  static constexpr int32_t kMessage = 1;  // no answer expected, id -1
  static constexpr int32_t kDialog = 2;   // expects an answer

  dualCalibPopupMessage(int32_t kind, int32_t id, std::string title, std::string text)
      : kind(kind), id(id), title(std::move(title)), text(std::move(text)) {}
  void serialize(std::string& buffer) const override;

  const int32_t kind;
  const int32_t id;
  const std::string title;
  const std::string text;
};

class IPopupHandler {
 public:
  virtual ~IPopupHandler() = default;
  // The record of this question (never null), valid until removeDialog,
  // clearDialogs or the handler's end.
  virtual popupDialog* showDialog(const std::string& title, const std::string& text) = 0;
  virtual void showMessage(const std::string& title, const std::string& text) = 0;
  // Stores the answer in the open dialog with that id; other ids are ignored.
  virtual void setResponse(int32_t id, int32_t response) = 0;
  // Frees the record (null: nothing); nothing is sent.
  virtual void removeDialog(popupDialog* dialog) = 0;
  // Frees every record; callers drop every pointer they hold.
  virtual void clearDialogs() = 0;
};

class PopupHandler : public IPopupHandler {
 public:
  // The sink is not owned; it must outlive the handler.
  explicit PopupHandler(IDualCalibMessageHandler* sink);
  ~PopupHandler() override;

  PopupHandler(const PopupHandler&) = delete;
  PopupHandler& operator=(const PopupHandler&) = delete;

  popupDialog* showDialog(const std::string& title, const std::string& text) override;
  void showMessage(const std::string& title, const std::string& text) override;
  void setResponse(int32_t id, int32_t response) override;
  void removeDialog(popupDialog* dialog) override;
  void clearDialogs() override;

  size_t openDialogs();

 private:
  popupDialog* findDialog(const std::string& title, const std::string& text) const;
  void post(dualCalibMessage* message);

  IDualCalibMessageHandler* sink;
  std::map<int32_t, popupDialog*> dialogs;
  utility::Mutex mutex{"dualRobot::PopupHandler::mutex"};
};

}  // namespace dualRobot
