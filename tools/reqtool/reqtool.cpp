// reqtool: performs one device operation by its name through the Manager client and prints each reply
// field on its own line.
//
//   reqtool [--edition <library name>] <Operation> [arguments...]
//
// The edition is the option's library name (for example pemmetcb), else the part of this program's own
// file name after its last '-' (reqtool-pemmetcb); an edition's own library (pemmet), or none, takes the
// library of the player its Manager (any tray Manager) serves. Arguments in the operation's order: integers as
// numbers, texts as they are, ids as "w0,w1,w2,w3[,name]", windows as numbers; track and contact
// records that go in are sent empty, but for the size of the host file that a track upload or import
// names. On failure it prints the exception's code (when it has one), source and detail and
// exits with 1; when the request channel cannot be used at all (an unusable runtime folder) it says why
// and exits with 1; a usage error exits with 2.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/device/kernel_device.h"
#include "core/requests/operation_table.h"
#include "core/util/edition.h"
#include "core/util/library_class_ids.h"
#include "core/util/path_parts.h"
#include "core/util/tool_args.h"
#include "explorer/client/connected_model.h"
#include "explorer/client/kernel_device_client.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/client/library_connection.h"

namespace {

struct Args {
  std::vector<std::string> values;
  std::size_t next = 0;
  const std::string& Take() {
    if (next >= values.size()) throw std::invalid_argument("too few arguments");
    return values[next++];
  }
  int32_t Int() { return static_cast<int32_t>(std::stol(Take(), nullptr, 0)); }
  const char* Text() { return Take().c_str(); }
  KernelId Id() {
    const std::string& text = Take();
    int32_t w[4] = {0, 0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 4 && pos <= text.size(); ++i) {
      const std::size_t comma = text.find(',', pos);
      const std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      if (!part.empty()) w[i] = static_cast<int32_t>(std::stol(part, nullptr, 0));
      pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
    }
    return KernelId(w[0], w[1], w[2], w[3], pos <= text.size() ? std::string_view(text).substr(pos) : "");
  }
};

std::string IdText(const KernelId& id) {
  return std::to_string(id.Id[0]) + "," + std::to_string(id.Id[1]) + "," + std::to_string(id.Id[2]) + "," +
         std::to_string(id.Id[3]) + "," + std::string(id.NameView());
}
void Print(const char* field, const std::string& value) { std::cout << field << ": " << value << "\n"; }
void PrintRecord(const _AUDIODATA& r) {
  Print("artist", std::string(r.Artist.View()));
  Print("album", std::string(r.Album.View()));
  Print("title", std::string(r.Title.View()));
  Print("genre", std::string(r.Genre.View()));
  Print("size", std::to_string(r.Size));
}

// The record of a host file that goes to the player: its size (0 when it cannot be read).
_AUDIODATA HostFileRecord(const char* path) {
  _AUDIODATA record{};
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error) record.Size = static_cast<int32_t>(std::min<std::uintmax_t>(size, INT32_MAX));
  return record;
}

#define RUN_Void(c, n) c.n()
#define RUN_VoidInt0(c, n) c.n(a.Int())
#define RUN_VoidWindow(c, n) c.n(static_cast<compat::Hwnd>(a.Int()))
#define RUN_Int(c, n) Print("result", std::to_string(c.n()))
#define RUN_IntInt(c, n) Print("result", std::to_string(c.n(a.Int())))
#define RUN_IntInt2(c, n) { const int32_t x = a.Int(); Print("result", std::to_string(c.n(x, a.Int()))); }
#define RUN_IntText(c, n) Print("result", std::to_string(c.n(a.Text())))
#define RUN_IntWindow(c, n) Print("result", std::to_string(c.n(static_cast<compat::Hwnd>(a.Int()))))
#define RUN_IntId(c, n) Print("result", std::to_string(c.n(a.Id())))
#define RUN_IntIdInt(c, n) { const KernelId id = a.Id(); Print("result", std::to_string(c.n(id, a.Int()))); }
#define RUN_IntIdInt3(c, n) { const KernelId id = a.Id(); const int32_t x = a.Int(), y = a.Int(); \
    Print("result", std::to_string(c.n(id, x, y, a.Int()))); }
#define RUN_IntIdText(c, n) { const KernelId id = a.Id(); Print("result", std::to_string(c.n(id, a.Text()))); }
#define RUN_IntIdTextInt(c, n) { const KernelId id = a.Id(); const char* t = a.Text(); \
    Print("result", std::to_string(c.n(id, t, a.Int()))); }
#define RUN_IntIdId(c, n) { const KernelId id = a.Id(); Print("result", std::to_string(c.n(id, a.Id()))); }
#define RUN_IntOutId(c, n) { KernelId out; Print("result", std::to_string(c.n(out))); Print("id", IdText(out)); }
#define RUN_IntIdOutId2(c, n) { KernelId out; Print("result", std::to_string(c.n(a.Id(), out))); Print("id", IdText(out)); }
#define RUN_IntTextOutId(c, n) { KernelId out; Print("result", std::to_string(c.n(a.Text(), out))); Print("id", IdText(out)); }
#define RUN_IntOutIdTexts(c, n) { KernelId out; const char* t1 = a.Text(); const char* t2 = a.Text(); \
    Print("result", std::to_string(c.n(out, t1, t2, a.Text()))); Print("id", IdText(out)); }
#define RUN_IntTextRecordOutId(c, n) { KernelId out; const char* path = a.Text(); \
    Print("result", std::to_string(c.n(path, HostFileRecord(path), out))); Print("id", IdText(out)); }
#define RUN_IntTextIdOutId2(c, n) { KernelId out; const char* t = a.Text(); \
    Print("result", std::to_string(c.n(t, a.Id(), out))); Print("id", IdText(out)); }
#define RUN_IntTextContactIdOutId2(c, n) { KernelId out; const char* t = a.Text(); \
    Print("result", std::to_string(c.n(t, ContactRecord(), a.Id(), out))); Print("id", IdText(out)); }
#define RUN_IntIdNames(c, n) { FixedText n1, n2; Print("result", std::to_string(c.n(a.Id(), n1, n2))); \
    Print("name1", std::string(n1.View())); Print("name2", std::string(n2.View())); }
#define RUN_IntOutName(c, n) { FixedText n1; Print("result", std::to_string(c.n(n1))); Print("name", std::string(n1.View())); }
#define RUN_IntOutNameText(c, n) { FixedText n1; Print("result", std::to_string(c.n(n1, a.Text()))); \
    Print("name", std::string(n1.View())); }
#define RUN_IntIdRecordOut(c, n) { _AUDIODATA r; Print("result", std::to_string(c.n(a.Id(), r))); PrintRecord(r); }
#define RUN_IntIdRecordIn(c, n) Print("result", std::to_string(c.n(a.Id(), _AUDIODATA())))
#define RUN_IntTextRecordOut(c, n) { _AUDIODATA r; Print("result", std::to_string(c.n(a.Text(), r))); PrintRecord(r); }
#define RUN_IntRecordIn(c, n) Print("result", std::to_string(c.n(_AUDIODATA())))
#define RUN_IntOutIdRecordOut(c, n) { KernelId out; _AUDIODATA r; Print("result", std::to_string(c.n(out, &r))); \
    Print("id", IdText(out)); PrintRecord(r); }
#define RUN_Text(c, n) Print("text", c.n())
#define RUN_TextId(c, n) Print("text", c.n(a.Id()))
#define RUN_NoteId(c, n) Print("text", c.n(a.Id()))
#define RUN_IntIdNote(c, n) { const KernelId id = a.Id(); Print("result", std::to_string(c.n(id, a.Text()))); }
#define RUN_IntIdContactOut(c, n) { ContactRecord r; Print("result", std::to_string(c.n(a.Id(), r))); \
    for (int i = 0; i < 27; ++i) if (!r.Fields[i].empty()) Print(("field" + std::to_string(i)).c_str(), std::string(r.Fields[i].View())); }
#define RUN_IntIdContactIn(c, n) Print("result", std::to_string(c.n(a.Id(), ContactRecord())))

bool Run(KernelDevice& c, const std::string& operation, Args& a) {
#define KERNEL_OP(pos, code, name, shape, body, flags) \
  if (operation == #name) {                            \
    RUN_##shape(c, name);                              \
    return true;                                       \
  }
#define KERNEL_SLOT(pos, name)
#include "core/requests/kernel_operations.def"
#undef KERNEL_OP
#undef KERNEL_SLOT
  return false;
}

// The operations' names, in the interface's order, as lines of at most 100 characters.
std::string OperationNames() {
  std::string text;
  std::string line = " ";
  const auto add = [&](const char* name) {
    if (line.size() + 1 + std::strlen(name) > 100) {
      text += line + "\n";
      line = " ";
    }
    line += std::string(" ") + name;
  };
#define KERNEL_OP(pos, code, name, shape, body, flags) add(#name);
#define KERNEL_SLOT(pos, name)
#include "core/requests/kernel_operations.def"
#undef KERNEL_OP
#undef KERNEL_SLOT
  return text + line + "\n";
}

const tool_args::ToolText& Text() {
  static const tool_args::ToolText text{
      "reqtool",
      "usage: reqtool [--edition LIBRARY] OPERATION [ARGUMENT...]\n",
      "Performs one device operation by its name through the running Manager and prints each reply field\n"
      "on its own line.\n"
      "\n"
      "Arguments in the operation's order: integers as numbers, texts as they are, ids as\n"
      "\"w0,w1,w2,w3[,name]\", windows as numbers.\n"
      "\n"
      "Options:\n"
      "  --edition LIBRARY  the library whose connection the request takes: a device library (pemmetcb\n"
      "                     ...), or an edition's (pemmet), which takes the library of the player that\n"
      "                     edition's Manager serves; default: the part of this program's name after its\n"
      "                     last '-', else the library of the player a Manager serves (the Varaz library\n"
      "                     when none serves one)\n"
      "  -h, --help, --version\n"
      "\n"
      "Operations:\n" +
          OperationNames() +
          "\n"
          "Exit status: 0 done, 1 the operation failed (its code, source and detail are printed) or the\n"
          "request channel cannot be used, 2 bad command line.\n"};
  return text;
}

// The device library whose connection the request takes (see Text): `edition` when it names one; for
// an edition's library (pemmet) or none (empty), the library of the model that the edition's Manager
// (any tray Manager for none) serves, else that of the Manager's last tray model. std::nullopt when
// `edition` names neither. Throws ManagerSilentException when a Manager asked does not answer.
std::optional<std::string> RequestLibrary(const std::string& edition) {
  EditionIdentity named;
  named.InitFromPath(edition);
  if (!edition.empty() && DeviceLibraryConnection(named.ModuleTitle, 1)) return named.ModuleTitle;
  std::vector<std::string> managers = TrayManagers();
  if (!edition.empty()) {
    if (!IsBaseLibraryName(named.ModuleTitle) || TrayModelNames(named.ManagerExe).empty()) return std::nullopt;
    managers = {named.ManagerExe};
  }
  std::string model;
  if (const std::optional<std::string> served = ServedModelLibrary(managers, model)) return served;
  return LibraryForModel(TrayModelNames(managers.front()).back());
}

int Usage(const std::string& problem = "") { return tool_args::Refuse(Text(), problem); }

}  // namespace

int main(int argc, char** argv) {
  std::string edition = SplitPath(argv[0]).name;
  const auto dash = edition.rfind('-');
  edition = dash != std::string::npos ? edition.substr(dash + 1) : std::string();
  // The options end at the operation: its arguments may start with '-'.
  tool_args::Parsed parsed;
  if (auto done = tool_args::Parse(Text(), {{"edition", true}}, argc, argv, parsed, true)) return *done;
  if (auto name = parsed.Value("edition")) edition = *name;
  if (parsed.operands.empty()) return Usage("no operation");
  const std::string operation = parsed.operands[0];
  Args args;
  args.values.assign(parsed.operands.begin() + 1, parsed.operands.end());

  std::optional<std::string> library;
  try {
    library = RequestLibrary(edition);
  } catch (const ManagerSilentException& e) {
    std::fprintf(stderr, "reqtool: %s\n", e.Detail().c_str());
    return 1;
  }
  if (!library) {
    std::fprintf(stderr, "reqtool: \"%s\" names no device library and no edition with a Manager's tray\n",
                 edition.c_str());
    return 2;
  }
  theEdition.InitFromPath(*library);
  const auto connection = DeviceLibraryConnection(theEdition.ModuleTitle, 1);
  KernelDeviceClient client;
  if (client.Connect(connection->Family, KernelId(connection->DriverWord), KernelId(connection->DeviceWord),
                     compat::kNoWindow) == 0) {
    // A runtime folder that cannot be used is not a Manager that does not run.
    if (const std::string failure = client.PlatformFailure(); !failure.empty()) {
      std::fprintf(stderr, "reqtool: the request channel cannot be used: %s\n", failure.c_str());
      return 1;
    }
  }
  try {
    if (!Run(client, operation, args)) {
      std::fprintf(stderr, "reqtool: no operation named \"%s\"\n", operation.c_str());
      return 2;
    }
  } catch (const KernelDeviceException& e) {
    // A failure without a code of its own (the Manager could not be asked) prints none.
    if (e.Code() != 0) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%X", e.Code());
      std::cout << "code: " << code << "\n";
    }
    std::cout << "source: " << e.Source() << "\ndetail: " << e.Detail() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reqtool: %s\n", e.what());
    return 2;
  }
  return 0;
}
