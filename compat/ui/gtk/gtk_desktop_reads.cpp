#include "compat/ui/gtk/gtk_desktop_reads.h"

#include <memory>
#include <string>
#include <vector>

#include "compat/ui/gtk/gtk_internal.h"

namespace compat::desktop {

namespace {

constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";
constexpr const char* kUriList = "text/uri-list";

// One answer of the clipboard's owner, shared with its callback: the wait may give up (the thread is
// to end) before the answer comes.
struct Answer {
  bool done = false;
  std::vector<GdkAtom> targets;
  bool read = false;
  std::string bytes;
};

void Wait(const std::shared_ptr<Answer>& answer) { RunUntil([answer] { return answer->done; }); }

std::vector<GdkAtom> Targets(GtkClipboard* clipboard) {
  auto answer = std::make_shared<Answer>();
  gtk_clipboard_request_targets(clipboard, [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer p) {
    auto* held = static_cast<std::shared_ptr<Answer>*>(p);
    for (gint i = 0; i < count && atoms != nullptr; ++i) (*held)->targets.push_back(atoms[i]);
    (*held)->done = true;
    delete held;
  }, new std::shared_ptr<Answer>(answer));
  Wait(answer);
  return answer->targets;
}

// The bytes of one target; std::nullopt when the owner gave none.
std::optional<std::string> Contents(GtkClipboard* clipboard, GdkAtom target) {
  auto answer = std::make_shared<Answer>();
  gtk_clipboard_request_contents(clipboard, target, [](GtkClipboard*, GtkSelectionData* data, gpointer p) {
    auto* held = static_cast<std::shared_ptr<Answer>*>(p);
    const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
    if (length >= 0) {
      (*held)->read = true;
      const guchar* bytes = gtk_selection_data_get_data(data);
      if (bytes != nullptr) (*held)->bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
    (*held)->done = true;
    delete held;
  }, new std::shared_ptr<Answer>(answer));
  Wait(answer);
  if (!answer->read) return std::nullopt;
  return answer->bytes;
}

// The lines of a list (CR LF or LF ends), without the empty ones and comments; `skip_first` leaves out
// the first line (the copied files' "copy" or "cut").
std::vector<std::string> Lines(const std::string& text, bool skip_first) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A list may end in a zero byte.
    while (!line.empty() && line.back() == '\0') line.pop_back();
    if (!(first && skip_first) && !line.empty() && line[0] != '#') lines.push_back(line);
    first = false;
    start = end + 1;
  }
  return lines;
}

}  // namespace

DesktopClipboardFiles ReadClipboardFiles() {
  DesktopClipboardFiles files;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return files;
  const std::vector<GdkAtom> offered = Targets(clipboard);
  for (const char* name : {kCopiedFiles, kUriList}) {
    const GdkAtom target = gdk_atom_intern(name, FALSE);
    bool listed = false;
    for (const GdkAtom atom : offered) listed = listed || atom == target;
    if (!listed) continue;
    files.offered = true;
    const std::optional<std::string> text = Contents(clipboard, target);
    if (!text) continue;
    files.read = true;
    for (const std::string& uri : Lines(*text, name == kCopiedFiles)) {
      // Only files of this computer can be sent.
      if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
        files.paths.emplace_back(path);
        g_free(path);
      }
    }
    break;
  }
  return files;
}

std::optional<DesktopGeometry> ReadDesktopGeometry() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle screen{};
  gdk_monitor_get_geometry(monitor, &screen);
  const GdkRectangle work = WorkArea();
  DesktopGeometry geometry;
  geometry.screen = {screen.x, screen.y, screen.x + screen.width, screen.y + screen.height};
  geometry.taskbar = TaskbarBesideWorkArea(geometry.screen, {work.x, work.y, work.x + work.width, work.y + work.height});
  return geometry;
}

}  // namespace compat::desktop
