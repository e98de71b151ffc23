/*
 * Turns each script expression that calls a command, NAME( args ), into that command's answer, and
 * passes any other text to the base engine's built-ins. PreProcessStringExpression finds the
 * command from the text before the first parenthesis. It stores a TPreparedCall in the slot the
 * engine offers, keyed by the expression text, so that later turns of the same line skip the
 * lookup and EvaluatePrepared can run the command directly. RunOnCall marks a call as running for
 * the length of its command, so CallParams and KeptCallParams can reuse the parameters parsed
 * earlier on that line. Failures other than ETarvexScriptException are logged and set as script
 * error 5, then rethrown. The file also holds the answer quoting, the EMAIL and INCVALUE/DECVALUE
 * commands, and the alias lists.
 */
#include "script/script_language_common.h"

#include "common/byte_scan.h"
#include "common/logging.h"
#include "common/mail.h"
#include "common/text.h"
#include "script/command_exceptions.h"
#include "script/command_settings.h"
#include "script/parser.h"
#include "script/response_manager.h"
#include "script/result_codes.h"

#include <charconv>
#include <cstring>
#include <filesystem>

namespace tarvex::script {

using tarvex::common::ExceptionClassName;
using tarvex::common::LogException;
using tarvex::common::SameText;
using tarvex::common::Trim;
using tarvex::common::UpperCase;

std::string QuoteAnswer(std::string_view Text) {
  size_t end = Text.size();
  while (end > 0 && Text[end - 1] == '\\') --end;
  std::string out;
  out.reserve(Text.size() + 8);
  out += '"';
  AppendAnswerText(out, Text.substr(0, end));
  out += '"';
  out.append(Text.substr(end));
  return out;
}

namespace {

// The position of the first quote of either kind in AText from AFrom on, or
// its size. Values are mostly plain: eight characters are looked at a time.
size_t FindQuote(std::string_view AText, size_t AFrom) {
  using common::byte_scan::HasByte;
  // The predicate marks each eight-byte word that holds either quote. An npos result becomes the
  // text's size, which ends the loop in AppendAnswerText.
  const size_t at = common::byte_scan::FindFirst(
      AText, AFrom, [](uint64_t AWord) { return HasByte(AWord, '"') | HasByte(AWord, '\''); });
  return at == std::string_view::npos ? AText.size() : at;
}

}  // namespace

void AppendAnswerText(std::string& AOut, std::string_view AText) {
  size_t plain = 0;  // start of the run of characters that need no escape
  for (size_t i = FindQuote(AText, 0); i < AText.size(); i = FindQuote(AText, i + 1)) {
    const char c = AText[i];
    // The test reads the source text, not the output. The backslash goes straight before the
    // quote, and plain moves to i, so the quote itself is copied with the next run. For example,
    // it\'s becomes it\\'s.
    if (c == '"' || (i > 0 && AText[i - 1] == '\\')) {
      AOut.append(AText, plain, i - plain);
      AOut += '\\';
      plain = i;
    }
  }
  // This is the rest after the last escaped quote, or the whole text when no quote needed an
  // escape.
  AOut.append(AText, plain, AText.size() - plain);
}

namespace {

// The attribute property names; the position is the property id.
constexpr std::string_view kAttributePropertyNames[] = {
    "APDATASOURCENAME",
    "APFIELDNAME",
    "APBASEDOMAIN",
    "APTYPE",
    "APCOMMENT",
    "APREFENTITYID",
    "APREFENTITYNAME",
    "APDOMAINID",
    "APROUTENAME",
    "APFORMULANAME",
    "APENUMERATORNAME",
    "APVALUEAVAILABLE",
    "APALIGNMENT",
    "APUDFNUMBER",
    "APQUICKFILTER",
    "APLOOKUPUPDATABLE",
    "APACCESSTOREFATTRIBUTE",
    "APSHORTDISPLAYLABEL",
    "APLONGDISPLAYLABEL",
    "APHINT",
    "APVISIBLE",
    "APDEFAULTLIST",
    "APLOOKUPLISTPOSITION",
    "APFILTERABLE",
    "APSORTABLE",
    "APREADONLY",
    "APDISPLAYWIDTH",
    "APDISPLAYFORMAT",
    "APATTRIBUTESIZE",
    "APFORMVIEWAVAILABLE",
    "APLISTVIEWAVAILABLE",
    "APEDITFORMAT",
    "APISBARCODE",
    "APUNIQUEATTRID",
    "APREQUIRED",
    "APHELPCONTEXT",
    "APREPLACEENABLED",
    "APSORTBYCASE",
    "APIMAGE",
};

// The value of a key=value entry, the key compared without regard to case.
std::string ValueOfKey(const std::vector<std::string>& AEntries, std::string_view AKey) {
  // The first matching entry wins, and entries without '=' are skipped. Only the text before the
  // first '=' is compared, so subject=a=b gives a=b. A missing key and an empty value both give an
  // empty string.
  for (const std::string& entry : AEntries) {
    const size_t eq = entry.find('=');
    if (eq != std::string::npos && SameText(std::string_view(entry).substr(0, eq), AKey))
      return entry.substr(eq + 1);
  }
  return {};
}

// Base64 text to bytes; line breaks and blanks are skipped, any other
// character that is no Base64 digit is an error rather than a lost part.
std::string DecodeBase64(const std::string& AText) {
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  bool padding = false;
  for (char c : AText) {
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    // Further '=' characters are skipped too. A digit that follows any '=' raises the
    // invalid-character error at the next check.
    if (c == '=') {
      padding = true;
      continue;
    }
    const int d = digit(c);
    if (d < 0 || padding) throw tarvex::common::Exception("The Base64 text holds an invalid character");
    // Each digit adds 6 bits. After four digits the 24 bits come out as three bytes, highest
    // first.
    bits = (bits << 6) | static_cast<uint32_t>(d);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  // A single leftover digit holds only 6 bits, which is less than one byte.
  if (count == 1) throw tarvex::common::Exception("The Base64 text is cut short");
  // Two digits hold 12 bits, and the top 8 form one byte. For TQ, bits = 19<<6|16 = 1232, and
  // 1232>>4 = 77, which is 'M'.
  if (count == 2) out += static_cast<char>(bits >> 4);
  // Three digits hold 18 bits, giving two bytes. The char cast keeps the low 8 bits of each shift.
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

// Lines at CR LF, CR or LF; a final line break opens no further line.
std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  // An empty text gives no lines. a\n\nb gives a, an empty line and b.
  while (start < AText.size()) {
    size_t end = AText.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(AText.substr(start));
      break;
    }
    lines.push_back(AText.substr(start, end - start));
    // CR followed by LF counts as one break. A lone CR or LF counts as one break each.
    start = end + ((AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

bool IsRegularFile(const std::string& APath) {
  std::error_code ec;
  // The error_code overload does not throw. A path that cannot be checked counts as no file.
  return std::filesystem::is_regular_file(APath, ec);
}

}  // namespace

TTarvexScriptLanguageCommon::TTarvexScriptLanguageCommon() = default;

TTarvexScriptLanguageCommon::~TTarvexScriptLanguageCommon() {
  // A destructor must not throw, so errors derived from std::exception from the clear are logged
  // instead.
  try {
    ResponseManager().Clear(this);
  } catch (const std::exception& e) {
    LogException(e, std::string(ClassName()) + ".Destroy");
  }
}

// ---- Properties ----

int32_t TTarvexScriptLanguageCommon::ResponseCode() const {
  // A missing or non-numeric RESPONSECODE reads as 0.
  return tarvex::common::StrToIntDef(ScriptVars().Value("RESPONSECODE"), 0);
}

void TTarvexScriptLanguageCommon::SetResponseCode(int32_t Value) {
  ScriptVars().SetValue("RESPONSECODE", std::to_string(Value));
}

std::string TTarvexScriptLanguageCommon::ResponseBody() const {
  return ScriptVars().Value("RESPONSEBODY");
}

void TTarvexScriptLanguageCommon::SetResponseBody(const std::string& Value) {
  ScriptVars().SetValue("RESPONSEBODY", Value);
}

// ---- Engine operations ----

void TTarvexScriptLanguageCommon::OpenScript() {
  SetScriptIsOpen(true);
  TSimpleScriptLanguageEngine::OpenScript();
}

void TTarvexScriptLanguageCommon::SetScript(const std::string& AValue) {
  SetScriptStream(std::make_unique<TAnsiTextStream>(std::make_unique<TStringStream>(AValue)));
}

// What a call's text gives, worked out once per script line: the command and
// its argument text, and its parameters once a command has read them.
struct TTarvexScriptLanguageCommon::TPreparedCall : TPreparedExpression {
  std::string Text;  // the expression this was made for
  const TCommandRow* Row = nullptr;
  std::string Args;
  bool Parsed = false;
  TCallParams Params;
};

namespace {

// The command a call's text names, and its argument text; nullptr for a text that calls none.
const TCommandRow* CommandOfCall(std::string_view S, std::string& AArgs) {
  // The lookup key includes the parenthesis and is upper-cased, so IncValue( cnt ) looks up
  // INCVALUE( and gives the argument text cnt. A text without ')' gives empty arguments. AArgs is
  // only written when a command is found.
  const size_t open = S.find('(');
  if (open == std::string_view::npos) return nullptr;
  const TCommandRow* row = FindCommand(UpperCase(S.substr(0, open + 1)));
  if (row) {
    AArgs = Trim(S.substr(open + 1));
    const size_t close = AArgs.rfind(')');
    AArgs.resize(close == std::string::npos ? 0 : close);
    AArgs = Trim(AArgs);
  }
  return row;
}

}  // namespace

bool ScriptDebugLogged() {
  return tarvex::common::GetLoggingEnabled() && tarvex::common::GetLogLevel() >= 9;
}

bool TTarvexScriptLanguageCommon::PreProcessIsFixed(std::string_view S) {
  // A text counts as fixed only when debug logging is off, the base engine finds its built-ins
  // fixed, and it names no command.
  if (ScriptDebugLogged() || !BuiltInsAreFixed(S)) return false;
  std::string args;
  return CommandOfCall(S, args) == nullptr;
}

bool TTarvexScriptLanguageCommon::PreProcessIsBuiltIn(std::string_view S) {
  // A call names a command by the text before its first parenthesis; the debug log shows every expression.
  std::string args;
  return !ScriptDebugLogged() && CommandOfCall(S, args) == nullptr;
}

const TTarvexScriptLanguageCommon::TCallParams& TTarvexScriptLanguageCommon::CallParams(
    const std::string& AArgs, int ACount, std::string_view ACommandName, TCallParams& AScratch) {
  auto name = [&] { return std::string(ACommandName); };
  TCallParams* params = &AScratch;
  TPreparedCall* call = FRunningCall;
  // The match is by address, not by content. A copy of the running call's argument text is parsed
  // into AScratch on every call.
  if (call && &AArgs == &call->Args) {
    params = &call->Params;
    if (!call->Parsed) {
      // Parsing with no count lets the cached values serve callers that expect different counts.
      // The count is checked below on every call, including cached ones.
      call->Params.Values = ParseScriptParams(AArgs, -1, name(), &call->Params.Quoted);
      call->Parsed = true;
    }
  } else {
    AScratch.Values = ParseScriptParams(AArgs, -1, name(), &AScratch.Quoted);
  }
  // As ParseScriptParams checks the count.
  if (ACount >= 0) {
    const size_t count = static_cast<size_t>(ACount);
    if (params->Values.size() < count) throw ETooFewParamsException("Too few parameters in call to " + name());
    if (params->Values.size() > count)
      throw EInvalidParamException("Invalid parameter \"" + params->Values[count] + "\" in call to " + name());
  }
  return *params;
}

void TTarvexScriptLanguageCommon::PreProcessStringExpression(std::string& S) {
  // The slot may be null. Without a slot nothing is kept, and the call is worked out again on each
  // turn.
  std::unique_ptr<TPreparedExpression>* slot = TakePreparedSlot();
  try {
    if (ScriptDebugLogged()) tarvex::common::LogDebug("Line: " + S, "ScriptProcessor");
    // The slot is this layer's; what it holds stands for the text it was made for.
    TPreparedCall* call = slot ? static_cast<TPreparedCall*>(slot->get()) : nullptr;
    // A slot holding a call made for a different text is not used.
    if (call && call->Text != S) call = nullptr;
    TPreparedCall unprepared;
    if (!call) {
      call = &unprepared;
      call->Row = CommandOfCall(S, call->Args);
      // Only an empty slot is filled. The arguments move into the new call, and call then points
      // at the slot's object rather than the local one.
      if (slot && !*slot) {
        auto made = std::make_unique<TPreparedCall>();
        made->Text = S;
        made->Row = call->Row;
        made->Args = std::move(call->Args);
        call = made.get();
        *slot = std::move(made);
      }
    }
    const TCommandRow* row = call->Row;
    if (!row) {
      // Text that names no command is evaluated by the base engine's built-ins.
      TSimpleScriptLanguageEngine::PreProcessStringExpression(S);
      return;
    }
    std::string answer;
    switch (row->Kind) {
      case TCommandKind::Fixed:
        // A Fixed row answers with its stored text and runs nothing. A NoOperation row leaves the
        // answer empty.
        answer = row->Answer;
        break;
      case TCommandKind::Operation:
        RunOnCall(*call, [&] { RunCommand(row->Command, call->Args, answer); });
        break;
      case TCommandKind::NoOperation:
        break;
    }
    S = std::move(answer);
  } catch (const ETarvexScriptException&) {
    // Script exceptions pass on unrecorded. Any other std::exception is logged and recorded as
    // error 5 before it is rethrown.
    throw;
  } catch (const std::exception& e) {
    RecordCommandFailure(e, S);
    throw;
  }
}

bool TTarvexScriptLanguageCommon::EvaluatePrepared(TPreparedExpression& APrepared, std::string& AResult) {
  // Only this layer fills the slots it is offered.
  auto& call = static_cast<TPreparedCall&>(APrepared);
  // The usual way logs the line, and answers what runs no operation.
  if (!call.Row || call.Row->Kind != TCommandKind::Operation || ScriptDebugLogged()) return false;
  bool valued;
  try {
    // RunCommandValue returns false for every command other than INCVALUE and DECVALUE before
    // anything runs. Those commands then run once, through RunPreparedAnswer.
    RunOnCall(call, [&] { valued = RunCommandValue(call.Row->Command, call.Args, AResult); });
  } catch (const ETarvexScriptException&) {
    throw;
  } catch (const std::exception& e) {
    RecordCommandFailure(e, call.Text);
    throw;
  }
  if (!valued) return RunPreparedAnswer(call, AResult);
  // As String_Expression reads the answer, outside the command's run.
  CheckValueLength(AResult);
  return true;
}

bool TTarvexScriptLanguageCommon::RunPreparedAnswer(TPreparedCall& ACall, std::string& AResult) {
  std::string answer;
  try {
    RunOnCall(ACall, [&] { RunCommand(ACall.Row->Command, ACall.Args, answer); });
  } catch (const ETarvexScriptException&) {
    throw;
  } catch (const std::exception& e) {
    RecordCommandFailure(e, ACall.Text);
    throw;
  }
  ReadExpressionText(answer, AResult);
  return true;
}

template <class Run>
void TTarvexScriptLanguageCommon::RunOnCall(TPreparedCall& ACall, Run&& ARun) {
  // The outer running call is saved because a command can evaluate expressions, and so nested
  // calls, while it runs.
  TPreparedCall* outer = std::exchange(FRunningCall, &ACall);
  // The pointers are rebuilt from the outer call, so after a nested call, CallParams and
  // KeptCallParams see the outer call's argument text and parameters again.
  auto restore = [&] {
    FRunningCall = outer;
    FRunningArgs = outer ? &outer->Args : nullptr;
    FRunningParams = outer ? &outer->Params : nullptr;
  };
  FRunningArgs = &ACall.Args;
  FRunningParams = &ACall.Params;
  try {
    ARun();
  } catch (...) {
    // This restores on the exception path too. Otherwise FRunningCall would still point at a call
    // that may already be freed.
    restore();
    throw;
  }
  restore();
}

void TTarvexScriptLanguageCommon::RecordCommandFailure(const std::exception& AError, const std::string& AText) {
  LogException(AError, std::string(ClassName()) + ".PreProcessStringExpression processing line #" +
                           std::to_string(ReportLine()) + ": \"" + AText + "\"");
  // The recorded error text is the exception's class name, a colon and its message.
  SetError(5, std::string(ExceptionClassName(AError)) + ": " + AError.what());
}

namespace {
// A counter's value as an integer, 0 when it is none: a count of a few plain
// digits, the usual value, is read here; any other text as StrToIntDef reads it.
int32_t CounterValue(std::string_view AValue) {
  // Up to nine digits always fit in int32_t (at most 999,999,999), so plain counts skip
  // StrToIntDef. Text such as -3, ten digits or an empty value goes to StrToIntDef.
  if (!AValue.empty() && AValue.size() <= 9) {
    int32_t v = 0;
    size_t i = 0;
    while (i < AValue.size() && AValue[i] >= '0' && AValue[i] <= '9') v = v * 10 + (AValue[i++] - '0');
    if (i == AValue.size()) return v;
  }
  return tarvex::common::StrToIntDef(AValue, 0);
}

// INCVALUE('s variable, upper-cased once for its line, and where it was found.
struct TKeptName : TPreparedExpression {
  std::string Upper;
  // SIZE_MAX means the variable has not yet been found at any place.
  size_t Place = SIZE_MAX;
};
}  // namespace

bool TTarvexScriptLanguageCommon::RunCommandValue(TScriptCommand ACommand, const std::string& AArgs,
                                                  std::string& AValue) {
  if (ACommand != TScriptCommand::IncValue && ACommand != TScriptCommand::DecValue) return false;
  // The value of the quoted number Process_IncValue answers is the number.
  std::string& value = AValue;
  bool found;
  // With a running call, the upper-cased name and its place are kept in Kept from one turn of the
  // line to the next. A copied argument text is upper-cased and looked up afresh each time.
  if (TCallParams* call = KeptCallParams(AArgs)) {
    if (!call->Kept) {
      auto kept = std::make_unique<TKeptName>();
      kept->Upper = UpperCase(AArgs);
      call->Kept = std::move(kept);
    }
    auto& kept = static_cast<TKeptName&>(*call->Kept);
    found = ResolveUserVarAt(kept.Upper, kept.Place, value);
  } else {
    found = ResolveUserVar(UpperCase(AArgs), value);
  }
  // An unknown variable counts as 0, so INCVALUE on it gives 1.
  if (!found) value.clear();
  // The sum is 64-bit, so a count of 2147483647 plus 1 gives 2147483648 without overflow.
  const int64_t next =
      static_cast<int64_t>(CounterValue(value)) + (ACommand == TScriptCommand::IncValue ? 1 : -1);
  // 24 characters hold any int64_t, which needs at most 20 with its sign. Unlike Process_IncValue,
  // the value is not quoted: for 7, INCVALUE gives 8.
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, next).ptr;
  AValue.assign(digits, static_cast<size_t>(end - digits));
  return true;
}

// ---- Operations of the command layer ----

void TTarvexScriptLanguageCommon::AddPermissions(const std::string& buff, std::string& result) {
  // Without a session, or when the session ties permissions to the user, result is left unchanged.
  if (FAuthentication && !FAuthentication->TiePermissionsToRProUser()) result = buff + "<PERMISSIONS />";
}

void TTarvexScriptLanguageCommon::RunCommand(TScriptCommand ACommand, const std::string& AArgs,
                                             std::string& AResult) {
  switch (ACommand) {
    case TScriptCommand::Email:
      Process_Email(AArgs, AResult);
      break;
    case TScriptCommand::IncValue:
      Process_IncValue(AArgs, AResult, 1);
      break;
    case TScriptCommand::DecValue:
      Process_IncValue(AArgs, AResult, -1);
      break;
    default:
      AResult = QuoteAnswer(kRcNotYetImplemented);
      break;
  }
}

void TTarvexScriptLanguageCommon::CodeToStr(int32_t AValue, std::string& result) {
  if (auto name = ScriptResultCodeToName(AValue)) result = *name;
}

uint8_t TTarvexScriptLanguageCommon::AttributePropertyNameToID(std::string_view APropertyName) {
  // The search is linear, and a name's position in the table is its id. For example, " apType "
  // gives 3.
  const std::string name = UpperCase(Trim(APropertyName));
  for (size_t i = 0; i < std::size(kAttributePropertyNames); ++i)
    if (kAttributePropertyNames[i] == name) return static_cast<uint8_t>(i);
  return 255;
}

void TTarvexScriptLanguageCommon::Process_IncValue(const std::string& AArgs, std::string& AResult,
                                                   int ADelta) {
  std::string value;
  if (!ResolveUserVar(UpperCase(AArgs), value)) value.clear();
  const int64_t next = static_cast<int64_t>(CounterValue(value)) + ADelta;
  // This is the same counting as RunCommandValue, but the number comes back as a quoted answer.
  AResult = QuoteAnswer(std::to_string(next));
}

void TTarvexScriptLanguageCommon::Process_Email(const std::string& AArgs, std::string& AResult) {
  const std::string area = std::string(ClassName()) + ".Process_Email";
  const std::string place = area + " while sending email";
  const TCommandSettings settings = CommandSettings();
  // Success is set first and replaced by the first problem found. The settings are checked before
  // the arguments are read.
  AResult = QuoteAnswer(kRcSuccess);
  if (settings.SMTPHost.empty()) {
    AResult = QuoteAnswer(kRcNoHost);
    return;
  }
  if (settings.SMTPUsername.empty()) {
    AResult = QuoteAnswer(kRcNoUsername);
    return;
  }
  if (settings.SMTPPassword.empty()) {
    AResult = QuoteAnswer(kRcNoPassword);
    return;
  }
  try {
    const std::vector<std::string> params = ParseScriptParams(AArgs, -1, "Process_Email");
    const std::string toAddr = ValueOfKey(params, "toaddr");
    if (toAddr.empty()) {
      AResult = QuoteAnswer(kRcNoToAddr);
      return;
    }
    const std::string subject = ValueOfKey(params, "subject");
    std::string fromAddr = ValueOfKey(params, "fromaddr");
    std::string fromName = ValueOfKey(params, "fromname");
    const std::string uuBody = ValueOfKey(params, "uubody");
    std::vector<std::string> body =
        SplitLines(uuBody.empty() ? ValueOfKey(params, "body") : DecodeBase64(uuBody));
    body.emplace_back();

    std::vector<std::string> attachments;
    const std::string uuAttachment = ValueOfKey(params, "uuattachment");
    const std::string attachment = uuAttachment.empty() ? std::string() : DecodeBase64(uuAttachment);
    if (!attachment.empty()) {
      // Scripts come from devices: only the exchange folder's files may leave
      // the server. Any other entry is HTML text, and the sender must not take
      // such a text for a path of a file elsewhere on the server.
      const std::string exchangeFile = CommandImpExpDir(settings) + attachment;
      // The exchange folder is checked first, so a bare name found there is taken even when the
      // same name also exists as another file.
      if (IsBareFileName(attachment) && IsRegularFile(exchangeFile)) {
        attachments.push_back(exchangeFile);
      } else if (IsRegularFile(attachment)) {
        throw tarvex::common::EMailError("The attachment names a file outside the exchange folder");
      } else {
        attachments.push_back(attachment);
      }
    }
    // Missing sender fields fall back to the command settings.
    if (fromAddr.empty()) fromAddr = settings.DefaultFromAddr;
    if (fromName.empty()) fromName = settings.DefaultFromName;

    using tarvex::common::kLogInfo;
    using tarvex::common::LogMsg;
    LogMsg(1, "Transmitting email:", kLogInfo, area);
    LogMsg(1, "      SMTPHost: " + settings.SMTPHost, kLogInfo, area);
    LogMsg(1, "      SMTPUsername: " + settings.SMTPUsername, kLogInfo, area);
    LogMsg(1, "      SMTPPort: " + std::to_string(settings.SMTPPort), kLogInfo, area);
    LogMsg(1, "      tmpFromAddr: " + fromAddr, kLogInfo, area);
    LogMsg(1, "      tmpFromName: " + fromName, kLogInfo, area);
    LogMsg(1, "      tmpToAddr: " + toAddr, kLogInfo, area);
    LogMsg(1, "      tmpSubject: " + subject, kLogInfo, area);
    LogMsg(1, "      tmpBody: " + tarvex::common::JoinText(body, "\r\n"), kLogInfo, area);

    tarvex::common::SendMail(settings.SMTPHost, settings.SMTPUsername, settings.SMTPPassword,
                             settings.SMTPPort, fromAddr, fromName, toAddr, subject, body, attachments,
                             settings.SMTPUseTLS);
  } catch (const tarvex::common::ESMTPReplyError& e) {
    LogException(e, place);
    AResult = QuoteAnswer(tarvex::common::SMTPReplyErrorName(e.ReplyCode()));
  } catch (const tarvex::common::ESocketError& e) {
    LogException(e, place);
    AResult = QuoteAnswer(tarvex::common::SocketErrorName(e.Code()));
  } catch (const std::exception& e) {
    LogException(e, place);
    AResult = QuoteAnswer(kRcEmailSendFailed);
  }
}

// ---- Alias lists ----

std::vector<std::string>* TTarvexScriptLanguageCommon::FindAliases(std::string_view AHandle) {
  // Handles are compared without regard to case, and the first match is returned.
  for (auto& [handle, aliases] : FAliases)
    if (SameText(handle, AHandle)) return &aliases;
  return nullptr;
}

std::vector<std::string>& TTarvexScriptLanguageCommon::AliasesFor(std::string_view AHandle) {
  if (std::vector<std::string>* found = FindAliases(AHandle)) return *found;
  // A new handle is added at the end. Adding one can move the other lists, so a reference returned
  // earlier must not be kept across a later call.
  return FAliases.emplace_back(std::string(AHandle), std::vector<std::string>{}).second;
}

}  // namespace tarvex::script
