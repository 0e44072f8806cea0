// The template language of skin pages: text with commands between "<?" and "?>". A page is read line by
// line, cut into tokens, parsed into command nodes and run against the page's variables, writing
// straight to the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/kernel_id.h"
#include "manager/web/skins.h"

class KernelDevice;

// The page's variables, shared by every node and every included page; names are case-sensitive.
using TemplateVariables = std::map<std::string, std::string>;

// Where a page writes; unbuffered.
class TemplateOutput {
 public:
  virtual ~TemplateOutput() = default;
  virtual void Write(const char* data, size_t length) = 0;
  void Write(std::string_view text) { Write(text.data(), text.size()); }
};

// Bounds of a page: included pages deep, includes in all, if/loop bodies deep, bytes of one command's
// argument text, bytes a page may make.
inline constexpr int kTemplateMaxIncludeDepth = 16;
inline constexpr int kTemplateMaxIncludes = 1000;
// The largest template file that is read (a regular file only).
inline constexpr uint64_t kTemplateMaxBytes = 4u << 20;
inline constexpr size_t kTemplateMaxPageBytes = 32u << 20;
inline constexpr int kTemplateMaxNesting = 64;
inline constexpr size_t kTemplateMaxArgumentText = 4095;

// A TemplateOutput that keeps what it is given, up to `limit` bytes: a Write past it throws
// std::length_error and keeps nothing of that write.
class StringTemplateOutput : public TemplateOutput {
 public:
  using TemplateOutput::Write;
  explicit StringTemplateOutput(size_t limit = kTemplateMaxPageBytes) : limit_(limit) {}
  void Write(const char* data, size_t length) override {
    if (length > limit_ - text.size()) throw std::length_error("The page is too large.");
    text.append(data, length);
  }
  std::string text;

 private:
  size_t limit_;
};

struct Token {
  std::string Command;  // "html" for a text piece
  std::vector<std::string> Args;
  std::string Text;     // a text piece's text
};

using TokenList = std::list<std::unique_ptr<Token>>;

class TemplatePage;
class Exp;
using ExpList = std::vector<std::unique_ptr<Exp>>;

class Exp {
 public:
  explicit Exp(TemplatePage* owner) : Owner(owner) {}
  virtual ~Exp() = default;
  virtual void Execute(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) = 0;

  TemplatePage* Owner;
};

class ExpHtml : public Exp {
 public:
  ExpHtml(TemplatePage* owner, std::string text) : Exp(owner), Text(std::move(text)) {}
  void Execute(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) override;
  std::string Text;
};

class ExpError : public Exp {
 public:
  ExpError(TemplatePage* owner, std::string message) : Exp(owner), Message(std::move(message)) {}
  void Execute(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) override;
  std::string Message;
};

class ExpEcho : public Exp {
 public:
  ExpEcho(TemplatePage* owner, std::string name, int encode)
      : Exp(owner), VariableName(std::move(name)), Encode(encode) {}
  void Execute(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) override;
  std::string VariableName;
  int Encode;  // 0 print, 1 printu
};

class ExpSet : public Exp {
 public:
  ExpSet(TemplatePage* owner, std::string name, std::string value)
      : Exp(owner), VariableName(std::move(name)), Value(std::move(value)) {}
  void Execute(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) override;
  std::string VariableName;
  std::string Value;
};

class ExpInclude : public Exp {
 public:
  ExpInclude(TemplatePage* owner, std::string file) : Exp(owner), FileName(std::move(file)) {}
  void Execute(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) override;
  std::string FileName;
};

class ExpIf : public Exp {
 public:
  // Gathers the body from the head of `tokens`: then-part, optional else-part, up to "endif".
  ExpIf(TemplatePage* owner, std::string condition, TokenList& tokens, int depth);
  void Execute(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) override;
  std::string Condition;
  ExpList ThenNodes;
  ExpList ElseNodes;
};

class ExpLoop : public Exp {
 public:
  // Gathers the body from the head of `tokens` up to "endloop".
  ExpLoop(TemplatePage* owner, const std::vector<std::string>& args, TokenList& tokens, int depth);
  void Execute(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) override;
  void ExecuteBody(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device);

  // One row's variables. Texts from the device are HTML-escaped; numbers and built URLs are not.
  // "id", "displayname", "stream_url", "length_secs".
  static void SetTrackRowVariables(const KernelId& id, TemplateVariables& variables, KernelDevice& device);
  // The track row's variables and the whole record: "codec", "title", "album", "artist", "genre",
  // "comment", "length_ms", "tracknum", "year", "filesize".
  static void SetTrackDetailVariables(const KernelId& id, TemplateVariables& variables, KernelDevice& device);
  // "id", "filename", "dl_url", "ext", "filesize".
  static void SetDataItemVariables(const KernelId& id, TemplateVariables& variables, KernelDevice& device);

  std::string Source;
  std::string Arg1, Arg2, Arg3, Arg4, Arg5;
  ExpList Body;

 private:
  // The rows of a source, each stored and then run; false when the source name is not known.
  bool RunSource(TemplateOutput& output, TemplateVariables& variables, KernelDevice& device);
  void RunTrackRows(const std::vector<KernelId>& ids, TemplateOutput& output, TemplateVariables& variables,
                    KernelDevice& device);
  void RunSkins(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device);
  // The search sources (template_search.cpp).
  void RunSearch(TemplateOutput& output, TemplateVariables& variables, KernelDevice& device);
  void RunSearchResults(TemplateOutput& output, TemplateVariables& variables, KernelDevice& device);
};

class ExpQueueControl : public Exp {
 public:
  ExpQueueControl(TemplatePage* owner, const std::vector<std::string>& args);
  void Execute(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) override;
  std::string Command;
  std::string Arg1, Arg2, Arg3;

 private:
  // Appends the tracks of an enqueue source; the number appended, or -1 for an unknown source.
  int Enqueue(KernelDevice& device);
};

// One template file being run.
class TemplatePage {
 public:
  // `skins` resolves included files; `include_depth` counts the pages that include this one.
  TemplatePage(TemplateOutput& output, std::string path, const SkinConfig& skins, int include_depth = 0)
      : Output(&output), Path(std::move(path)), Skins(skins), IncludeDepth(include_depth) {}
  TemplatePage(const TemplatePage&) = delete;
  TemplatePage& operator=(const TemplatePage&) = delete;

  // Reads, parses and runs the file. Throws std::runtime_error when the file cannot be opened or read;
  // failures of the output and the device pass through.
  void ParseTemplate(TemplateVariables& variables, KernelDevice* device);

  TemplateOutput* Output;
  std::string Path;
  const SkinConfig& Skins;
  int IncludeDepth;
  // The includes run so far by the outermost page and every page it includes; an include past
  // kTemplateMaxIncludes throws std::runtime_error.
  int* IncludeCount = &own_include_count_;
  // The page is plain text (a play list): print writes values unescaped, control characters as spaces.
  bool PlainText = false;

 private:
  int own_include_count_ = 0;
};

// Appends the tokens of one line (its line end included in the text).
void TokenizeTemplateLine(std::string_view line, TokenList& tokens);
// The token of the text between "<?" and "?>", or null.
std::unique_ptr<Token> ParseCommandToken(std::string_view command);
// Takes the head token (the list must not be empty) and appends one node for it; `depth` counts the
// if/loop bodies around it.
void ParseTemplateCommands(TemplatePage* owner, TokenList& tokens, ExpList& nodes, int depth = 0);
