/*
 * Turns a skin's template file into page output. ParseTemplate reads the file, cuts each line into
 * tokens and has ParseTemplateCommands take them off the head of the list until none are left; if
 * and loop nodes take their bodies from that same list while they are being constructed. Only then
 * do the nodes run, in order, writing to the output and sharing one variable map with included
 * pages. Variable values are treated as text already escaped for HTML, so code that needs the raw
 * text unescapes it first.
 */
#include "manager/web/template.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/device/kernel_device.h"
#include "core/player/stream_playlist.h"
#include "core/util/trim.h"
#include "core/util/utf8.h"
#include "manager/web/template_sources.h"
#include "manager/web/text_escaping.h"

namespace {

void AppendText(TokenList& tokens, std::string_view text) {
  auto token = std::make_unique<Token>();
  token->Command = "html";
  token->Text = std::string(text);
  tokens.push_back(std::move(token));
}

void RunNodes(ExpList& nodes, TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) {
  for (auto& node : nodes) node->Execute(output, variables, device);
}

std::string ArgOrEmpty(const std::vector<std::string>& args, size_t index) {
  return index < args.size() ? args[index] : std::string();
}

}  // namespace

std::string LookupVariable(const TemplateVariables& variables, const std::string& name) {
  auto it = variables.find(name);
  return it == variables.end() ? std::string() : it->second;
}

// The literal argument "from_url" stands for the variable `name`. Its value is unescaped because
// arguments go to the device as raw text; a missing variable gives an empty argument.
void TakeArgumentFromUrl(std::string& argument, const TemplateVariables& variables, const std::string& name) {
  if (argument == "from_url") argument = UnescapeHtml(LookupVariable(variables, name));
}

void TokenizeTemplateLine(std::string_view line, TokenList& tokens) {
  std::string_view rest = line;
  while (!rest.empty()) {
    size_t start = rest.find("<?");
    if (start == std::string_view::npos) {
      AppendText(tokens, rest);
      return;
    }
    // An XML declaration is page text, not a command. The search for the next command resumes
    // behind its "?>", so the declaration goes out together with the text that follows it.
    if (rest.find("<?xml") == start) {
      size_t close = rest.find("?>", start + 5);
      if (close == std::string_view::npos) return;
      start = rest.find("<?", close + 2);
      if (start == std::string_view::npos) {
        AppendText(tokens, rest);
        return;
      }
    }
    if (start > 0) AppendText(tokens, rest.substr(0, start));
    rest.remove_prefix(start + 2);
    size_t end = rest.find("?>");
    // A command has to close on its own line; the text before it has already been kept.
    if (end == std::string_view::npos) return;
    if (auto token = ParseCommandToken(rest.substr(0, end))) tokens.push_back(std::move(token));
    rest.remove_prefix(end + 2);
  }
}

std::unique_ptr<Token> ParseCommandToken(std::string_view command) {
  command = TrimText(command);
  if (command.empty()) return nullptr;
  auto token = std::make_unique<Token>();
  size_t open = command.find('(');
  if (open == std::string_view::npos) {
    token->Command = std::string(command);
    return token;
  }
  token->Command = std::string(TrimText(command.substr(0, open)));
  if (token->Command.empty()) return nullptr;
  std::string text;
  // Every ')' is dropped, not just the last, so "print(name)" leaves "name" and no argument can
  // contain one.
  for (char c : command.substr(open + 1)) {
    if (c != ')') text += c;
  }
  std::string_view args = TrimText(text);
  // The cut falls on a UTF-8 character boundary, so a shortened argument does not end in half a
  // character.
  args = args.substr(0, utf8::CutPoint(args, kTemplateMaxArgumentText));
  while (!args.empty()) {
    size_t comma = args.find(',');
    std::string_view piece = args.substr(0, comma);
    // Empty pieces are left out and do not hold a place: "loop(ALBUMS,,x)" has two arguments,
    // "ALBUMS" and "x". Pieces are not trimmed, so a space after a comma belongs to the argument.
    if (!piece.empty()) token->Args.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    args.remove_prefix(comma + 1);
  }
  return token;
}

void ParseTemplateCommands(TemplatePage* owner, TokenList& tokens, ExpList& nodes, int depth) {
  // The head is removed before the command is looked at, because the if and loop constructors
  // expect their body to start at the head of the list.
  std::unique_ptr<Token> token = std::move(tokens.front());
  tokens.pop_front();
  const std::string& command = token->Command;
  const size_t count = token->Args.size();
  auto error = [&](const std::string& message) { nodes.push_back(std::make_unique<ExpError>(owner, message)); };
  auto wrong_count = [&](const char* name) {
    error(std::string("'") + name + "' command has wrong number of arguments.");
  };

  if (command == "html") {
    nodes.push_back(std::make_unique<ExpHtml>(owner, token->Text));
  } else if (command == "if") {
    if (count != 1) return wrong_count("if");
    // The page itself is depth 0, so 64 bodies can be nested and a 65th becomes an error text.
    // This bounds the recursion between this function and the node constructors, and that of
    // running the nodes.
    if (depth >= kTemplateMaxNesting) return error("Nesting limit reached.");
    nodes.push_back(std::make_unique<ExpIf>(owner, token->Args[0], tokens, depth + 1));
  } else if (command == "include") {
    if (count != 1) return wrong_count("include");
    nodes.push_back(std::make_unique<ExpInclude>(owner, token->Args[0]));
  } else if (command == "qcontrol") {
    if (count < 1 || count > 4) return wrong_count("qcontrol");
    nodes.push_back(std::make_unique<ExpQueueControl>(owner, token->Args));
  } else if (command == "print" || command == "printu") {
    if (count != 1) return wrong_count("print");
    nodes.push_back(std::make_unique<ExpEcho>(owner, token->Args[0], command == "printu" ? 1 : 0));
  } else if (command == "loop") {
    if (count < 1 || count > 6) return wrong_count("loop");
    if (depth >= kTemplateMaxNesting) return error("Nesting limit reached.");
    nodes.push_back(std::make_unique<ExpLoop>(owner, token->Args, tokens, depth + 1));
  } else if (command == "set") {
    if (count != 2) return wrong_count("set");
    nodes.push_back(std::make_unique<ExpSet>(owner, token->Args[0], token->Args[1]));
  } else {
    // An "else", "endif" or "endloop" with no open body to claim it ends here as well.
    error("Unrecognized command '" + command + "'.");
  }
}

void TemplatePage::ParseTemplate(TemplateVariables& variables, KernelDevice* device) {
  TokenList tokens;
  {
    // The file's text lives only in this block and is freed before the nodes run; tokens hold
    // copies of their pieces.
    std::string text, message;
    if (!ReadRegularSkinFile(Path, kTemplateMaxBytes, text, message)) {
      throw std::runtime_error("Cannot read template file " + Path + " (" + message + ")");
    }
    std::string_view rest = text;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      std::string line(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Every line gets the same ending, whatever the file uses: "a\nb" becomes "a\r\nb\r\n", and
      // an empty line still produces its line break.
      line += "\r\n";
      TokenizeTemplateLine(line, tokens);
    }
  }

  ExpList nodes;
  while (!tokens.empty()) ParseTemplateCommands(this, tokens, nodes);

  std::string last_query;
  // Set before any node runs, and again for each included page. When the setting is missing, the
  // variable keeps what it had.
  if (Skins.read_string && Skins.read_string("SQL_LastSearchQuery", last_query)) {
    variables["last_query"] = EscapeHtmlText(last_query);
  }

  for (auto& node : nodes) {
    node->Execute(*Output, variables, device);
    // Each top-level node runs once, so its memory is released at once instead of at the end of
    // the page.
    node.reset();
  }
}

void ExpHtml::Execute(TemplateOutput& output, TemplateVariables&, KernelDevice*) { output.Write(Text); }

void ExpError::Execute(TemplateOutput& output, TemplateVariables&, KernelDevice*) { output.Write(Message); }

void ExpEcho::Execute(TemplateOutput& output, TemplateVariables& variables, KernelDevice*) {
  std::string value = LookupVariable(variables, VariableName);
  if (Encode == 1) {
    // Into a URL: encoded from the raw text.
    output.Write(EncodeUrlArgument(UnescapeHtml(value)));
  } else if (Owner->PlainText) {
    // Into a play list: plain text on one line.
    output.Write(PlaylistLineText(UnescapeHtml(value)));
  } else {
    output.Write(value);  // escaped once when it was stored
  }
}

// The value is stored as the template wrote it, without escaping, so markup in it reaches an HTML
// page as markup.
void ExpSet::Execute(TemplateOutput&, TemplateVariables& variables, KernelDevice*) { variables[VariableName] = Value; }

void ExpInclude::Execute(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) {
  // The outermost page has depth 0, so the deepest page that can be included has depth 16.
  if (Owner->IncludeDepth >= kTemplateMaxIncludeDepth) {
    output.Write("Include depth limit reached.");
    return;
  }
  std::string path;
  std::error_code error;
  // The counter is shared by all pages of the request and rises before the file is looked up, so
  // failed includes count too. It limits pages that include many files side by side, which the
  // depth limit does not.
  if (++*Owner->IncludeCount > kTemplateMaxIncludes) throw std::runtime_error("The page includes too many files.");
  if (ReadSkinFile(Owner->Skins, FileName, path) && std::filesystem::is_regular_file(path, error)) {
    // The nested page writes to the same output and variables, so what it sets stays visible to
    // the including page. Its nodes point back to it and are gone when ParseTemplate returns,
    // before the page itself is destroyed.
    TemplatePage page(output, path, Owner->Skins, Owner->IncludeDepth + 1);
    page.IncludeCount = Owner->IncludeCount;
    page.PlainText = Owner->PlainText;
    page.ParseTemplate(variables, device);
  } else {
    output.Write("Cannot include '" + FileName + "'.");
  }
}

// Without an "endif" the body runs to the end of the token list. A second "else" is passed on and
// becomes an error text in the else-part.
ExpIf::ExpIf(TemplatePage* owner, std::string condition, TokenList& tokens, int depth)
    : Exp(owner), Condition(std::move(condition)) {
  bool in_else = false;
  while (!tokens.empty()) {
    const std::string& head = tokens.front()->Command;
    if (head == "endif") {
      tokens.pop_front();
      return;
    }
    if (head == "else" && !in_else) {
      tokens.pop_front();
      in_else = true;
      continue;
    }
    ParseTemplateCommands(owner, tokens, in_else ? ElseNodes : ThenNodes, depth);
  }
}

void ExpIf::Execute(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) {
  // The condition is a variable's name, and only an unset or empty variable counts as false: the
  // value "0" selects the then-part.
  auto it = variables.find(Condition);
  RunNodes(it != variables.end() && !it->second.empty() ? ThenNodes : ElseNodes, output, variables, device);
}

ExpLoop::ExpLoop(TemplatePage* owner, const std::vector<std::string>& args, TokenList& tokens, int depth)
    : Exp(owner),
      Source(ArgOrEmpty(args, 0)),
      Arg1(ArgOrEmpty(args, 1)),
      Arg2(ArgOrEmpty(args, 2)),
      Arg3(ArgOrEmpty(args, 3)),
      Arg4(ArgOrEmpty(args, 4)),
      Arg5(ArgOrEmpty(args, 5)) {
  while (!tokens.empty()) {
    if (tokens.front()->Command == "endloop") {
      tokens.pop_front();
      return;
    }
    ParseTemplateCommands(owner, tokens, Body, depth);
  }
}

void ExpLoop::ExecuteBody(TemplateOutput& output, TemplateVariables& variables, KernelDevice* device) {
  // Between rows the page lets the Manager's requests and the other pages at the device: a long list
  // holds it for one row at a time.
  if (device != nullptr) device->Lock().YieldToWaiting();
  RunNodes(Body, output, variables, device);
}

ExpQueueControl::ExpQueueControl(TemplatePage* owner, const std::vector<std::string>& args)
    : Exp(owner),
      Command(ArgOrEmpty(args, 0)),
      Arg1(ArgOrEmpty(args, 1)),
      Arg2(ArgOrEmpty(args, 2)),
      Arg3(ArgOrEmpty(args, 3)) {}
