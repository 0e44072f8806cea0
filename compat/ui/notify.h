// WM_NOTIFY: a control tells its parent window about an event with a record that lives during the
// send. A 32-bit lParam cannot carry the record's address, so SendNotify lends the record under a
// ticket for the length of the send, and the parent's procedure redeems the ticket with LentNotify.
// Tickets only resolve in the process that lent them and only during the send: a WM_NOTIFY posted or
// sent by another process, or a stale one, finds no record.
//
// The records of one notification code derive from NotifyHeader; the receiver reads the code first and
// then takes the record as the type that code names.
#pragma once

#include <cstdint>
#include <memory>

#include "compat/win/window_system.h"

namespace compat {

inline constexpr std::uint32_t kWmNotify = 0x004E;

// Notification codes beyond those of dialog.h (Windows values).
inline constexpr int kNmCustomDraw = -12;
inline constexpr int kLvnGetDispInfoA = -150;
inline constexpr int kHdnItemClickA = -302;
inline constexpr int kTtnNeedTextA = -520;

struct NotifyHeader {
  Hwnd window = kNoWindow;  // the control
  int id = 0;               // the control's id (for a tooltip: the button's command)
  int code = 0;
};

// Sends WM_NOTIFY (wParam the id) with the record to `parent` and returns the procedure's answer;
// 0 when the window did not answer. Sends to a window of another thread wait without a time limit.
std::int32_t SendNotify(Hwnd parent, NotifyHeader& header);
// The record lent under `lparam` during a send of this process, or null.
NotifyHeader* LentNotify(std::int32_t lparam);

// Sends `message` with a record lent under a ticket in lParam (as SendNotify lends a WM_NOTIFY record):
// how a host hands a record to a control's window (the list view's LVM_GETITEMTEXTA ...). Returns the
// procedure's answer, 0 when the window did not answer.
std::int32_t SendWithRecord(Hwnd window, std::uint32_t message, std::uint32_t wparam, NotifyHeader& record);

// The table of lent records; a library shares its host's (compat/shell/host_platform.h).
class NotifyLending;
std::shared_ptr<NotifyLending> CurrentNotifyLending();
void SetNotifyLending(std::shared_ptr<NotifyLending> lending);

}  // namespace compat
