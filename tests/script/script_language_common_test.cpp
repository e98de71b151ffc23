/*
 * Tests the script processor's command layer: how a line's expression is matched against the
 * command table and dispatched, the fixed answers of commands that touch no data, how failures end
 * a run, and the helpers for values, result codes, attribute property names, permissions and the
 * EMAIL command. TRecordingProcessor logs every RunCommand call before passing it on, and throws
 * for two chosen arguments. Its Run helper loads, opens and executes a script in that order. The
 * EMAIL tests point the shared command settings at a local SMTP test server and a temporary
 * exchange folder, then put empty settings back.
 */
#include "script/script_language_common.h"

#include "common/ks_common.h"
#include "common/mail.h"
#include "common/text.h"
#include "script/command_exceptions.h"
#include "script/command_settings.h"
#include "script/result_codes.h"
#include "script/v8_script_language.h"
#include "support/test_engine.h"
#include "tests/common/support/smtp_test_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

using namespace tarvex::script;
using tarvex::script::testing::Lines;
using tarvex::testsupport::SmtpTestServer;
using tarvex::testsupport::SmtpTestServerOptions;

namespace {

// The command layer with its command operations recorded, and one that fails
// the way a command body may fail.
class TRecordingProcessor : public TTarvexScriptLanguageCommon {
 public:
  const char* ClassName() const override { return "TRecordingProcessor"; }
  // The call is logged before anything else, so calls that throw are logged too. The argument boom
  // throws a general exception, 501 throws a script exception, and every other call goes on to the
  // base class.
  void RunCommand(TScriptCommand ACommand, const std::string& AArgs, std::string& AResult) override {
    Calls.emplace_back(ACommand, AArgs);
    if (ACommand == TScriptCommand::Open && AArgs == "boom") throw tarvex::common::Exception("it broke");
    if (ACommand == TScriptCommand::Open && AArgs == "501") throw ETarvexResourceNotSupported("12");
    TTarvexScriptLanguageCommon::RunCommand(ACommand, AArgs, AResult);
  }
  // Each call replaces the previous script, so one object can run many scripts while Calls keeps
  // growing.
  void Run(const std::string& AScript) {
    SetScript(AScript);
    OpenScript();
    Execute(true);
  }
  // A variable that was never set reads as the empty string, which the checks of C, D and F rely
  // on.
  std::string Var(std::string_view AName) const { return ScriptVars().Value(AName); }

  // Holds the command and the trimmed argument text of each RunCommand call, in call order. It is
  // never cleared.
  std::vector<std::pair<TScriptCommand, std::string>> Calls;
};

// What a value reads as after the expression reader and the hosts' unescaping.
std::string ReadBack(TTarvexScriptLanguageCommon& p, const std::string& answer) {
  // The answer is evaluated as a string expression and its quote escaping is then undone, which
  // gives the text a script host would finally see.
  return tarvex::common::UnescapeQuotes(p.String_Expression(answer));
}

}  // namespace

// ---- Command names ----

TEST(CommandTable, EveryCommandNameResolvesAndFixedAnswersAreTheListedOnes) {
  // The answers of the commands that touch no data, as a script reads them.
  const std::vector<std::pair<std::string, std::vector<std::string>>> fixed = {
      {"SUCCESS",
       {"UPDATERECORDS",
        "SETREADONLY",
        "SETCOMMITONPOST",
        "UPDATELISTCOLLECTIONS",
        "UPDATEINSTANCECOLLECTIONS",
        "UPDATELISTDATASET",
        "UPDATEINSTANCEDATASET",
        "CLOSESTANDALONE",
        "COPY",
        "DISABLEDATASETCONTROLS",
        "ENABLEDATASETCONTROLS",
        "UPDATEACTIVEINSTANCE",
        "DISABLELAYOUTNOTIFIER",
        "ENABLELAYOUTNOTIFIER",
        "RECALCULATE",
        "DISABLEACCESSSECURITY",
        "ENABLEACCESSSECURITY",
        "DISABLESECURITY",
        "ENABLESECURITY",
        "DISCONNECT",
        "REDISCOVER",
        "SETENABLED",
        "GETCONNECTED"}},
      {"TRUE", {"GETCOMMITONPOST", "CANBECREATED", "GETENABLED"}},
      {"FALSE", {"GETREADONLY"}},
      {"8.6.0", {"APIVERSION"}},
      {"0", {"GETPARENTBO", "GETCURRENTUSERID", "GETCURRENTEMPLOYEEID"}},
      {"NOTYETIMPLEMENTED",
       {"GETALLBONAMES", "GETCHILDBOLIST", "GETPHYSICALINVENTORYSHEETS", "GETPHYSICALINVENTORYSHEETSEX",
        "PUTPHYSICALINVENTORYSHEETS", "GETSCANSHEETENTRYFORDEVICE", "SETSCANSHEETENTRYFORDEVICE",
        "GETSCANSHEETFORDEVICE"}},
      {"",
       {"SETVALUES",
        "GETSTATE",
        "GETBOPROPERTY",
        "EXECSQL",
        "CLONEHANDLE",
        "GETBOPERMISSION",
        "GETBOPROPERTIES",
        "CREATEVENDOR",
        "MODIFYVENDOR",
        "DROPVENDOR",
        "GETVENDORSID",
        "CREATEDATASET",
        "MODIFYDATASET",
        "DROPDATASET",
        "DELETEDATASETDATA",
        "INSERTINDEX",
        "MODIFYINDEXLOOKUP",
        "MODIFYINDEXREFERENCE",
        "DELETEINDEX",
        "INSERTRECORD",
        "UPDATERECORD",
        "DELETERECORD",
        "GETRECORDSIDBYLOOKUP",
        "GETRECORDSIDBYCMSREFERENCE",
        "GETRECORDBYSID",
        "GETRECORDBYLOOKUP",
        "GETRECORDBYCMSREFERENCE",
        "GETDATASETSID",
        "COMMIT",
        "EXECUTEMETHOD",
        "GETATTRIBUTEPERMISSIONS",
        "AUTHORIZEEFT",
        "SENDMESSAGE",
        "GETMESSAGES",
        "MARKBAD",
        "MANAGEROVERRIDE",
        "CONVERTTOSO",
        "APPLYBTCDISCTOITEMS",
        "PING",
        "GETLANGUAGENAME",
        "GETLANGUAGECODEPAGE",
        "PUTPHYSICALINVENTORYSHEETSEX",
        "INITIALIZEEFT",
        "GETEFTSTATUS",
        "FINALIZEEFT"}},
  };
  // The commands whose answer a command set computes.
  const std::vector<std::string> operations = {"SETVALUE",
                                               "GETVALUE",
                                               "GETVALUES",
                                               "GETINSTANCEACTIVE",
                                               "GETACTIVE",
                                               "SETACTIVE",
                                               "GETMODIFIED",
                                               "ISATTRIBUTEINLIST",
                                               "ISATTRIBUTEININSTANCE",
                                               "CLEARLISTINCLUDED",
                                               "CLEARINSTANCEINCLUDED",
                                               "OPEN",
                                               "CLEAR",
                                               "CLOSE",
                                               "EDIT",
                                               "INSERT",
                                               "DELETE",
                                               "CANCEL",
                                               "REFRESH",
                                               "FIRST",
                                               "NEXT",
                                               "PRIOR",
                                               "ROLLBACK",
                                               "BOF",
                                               "EOF",
                                               "ISEMPTY",
                                               "REFRESHRECORD",
                                               "POSTALL",
                                               "GETPOSITION",
                                               "LOCATEPOSITION",
                                               "CONNECT",
                                               "CREATEBO",
                                               "GETATTRIBUTENAMELIST",
                                               "GETBOPREF",
                                               "GETSBSPREF",
                                               "GETREFERENCEBO",
                                               "INCLUDEINSTANCE",
                                               "INCLUDELIST",
                                               "LOCATE",
                                               "GETATTRIBUTEPROPERTY",
                                               "GETATTRIBUTEPROEPRTIES",
                                               "LAST",
                                               "SORTBYATTRIBUTE",
                                               "SORT",
                                               "CLEARLASTERROR",
                                               "PRINT",
                                               "LOGEVENT",
                                               "GETATTRIBUTENAMESINCLUDEDINLIST",
                                               "GETATTRIBUTENAMESINCLUDEDININSTANCE",
                                               "GETSTATUS",
                                               "SETALIASES",
                                               "GETALLATTRIBUTESXML",
                                               "GETINCLUDEDATTRIBUTESXML",
                                               "SCRIPTERRORCODE",
                                               "SCRIPTERRORMESSAGE",
                                               "SCRIPTERRORLINE",
                                               "POST",
                                               "INCLUDE",
                                               "EXCLUDE",
                                               "CLEARINCLUDED",
                                               "SETFILTER",
                                               "GETDEVICECONFIGURATION",
                                               "LOG",
                                               "GETLAYOUT",
                                               "GETITEMANDPRICES",
                                               "SAVESTATE",
                                               "RESTORESTATE",
                                               "PUSHEVENTRESPONSE",
                                               "POPEVENTRESPONSE",
                                               "CLEAREVENTRESPONSESFORHANDLE",
                                               "CLEAREVENTRESPONSES",
                                               "EMAIL",
                                               "CACHELIST",
                                               "LISTANDCLEARMODIFIED",
                                               "SPREADGLOBALDISCOUNT",
                                               "FORCECOMMIT",
                                               "GETINCLUDEDATTRIBUTESXMLWITHIDS",
                                               "INCLUDEWITHALIAS",
                                               "GETLASTERRORMESSAGE",
                                               "GETLASTERRORCODE",
                                               "GETLASTERRORFUNCTION",
                                               "INCVALUE",
                                               "DECVALUE"};

  // Collects every name checked below, so the command table can then be compared against these
  // lists in both directions.
  std::set<std::string> listed;
  TRecordingProcessor p;
  // Each fixed-answer command runs in lower case with three dummy arguments, on this layer and on
  // a fresh V8 language processor. Both must give the listed answer without raising a script
  // error.
  for (const auto& [answer, names] : fixed) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      listed.insert(name);
      // Table keywords end with an opening parenthesis, so a name is looked up as the name
      // followed by "(".
      const TCommandRow* row = FindCommand(name + "(");
      ASSERT_NE(row, nullptr);
      EXPECT_NE(row->Kind, TCommandKind::Operation);
      // Any letter case, any arguments; the Retail Pro 8 set answers the same.
      const std::string line = "SET X = " + tarvex::common::LowerCase(name) + "( 1, 2, 3 )";
      p.Run(line);
      EXPECT_EQ(p.ErrorMessage(), "");
      EXPECT_EQ(p.Var("X"), answer);
      // The V8 processor is built with a null argument and has no Var helper, so its variable is
      // read through ScriptVars.
      TTarvexV8ScrLang v8(nullptr);
      v8.SetScript(line);
      v8.OpenScript();
      v8.Execute(true);
      EXPECT_EQ(v8.ScriptVars().Value("X"), answer);
    }
  }
  // No fixed answer went through RunCommand, so the log is still empty after all of them ran.
  EXPECT_TRUE(p.Calls.empty());
  // Operation rows are only looked up, not run, because their answers come from a command set.
  for (const std::string& name : operations) {
    SCOPED_TRACE(name);
    listed.insert(name);
    const TCommandRow* row = FindCommand(name + "(");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Kind, TCommandKind::Operation);
  }
  // The two lists name 167 commands between them. Because listed is a set, a name that appeared in
  // both lists would make it smaller.
  EXPECT_EQ(listed.size(), 164u + 3u);
  // The table holds no name besides these.
  for (const TCommandRow& row : CommandTable())
    EXPECT_EQ(listed.count(std::string(row.Keyword.substr(0, row.Keyword.size() - 1))), 1u) << row.Keyword;
  // Every table keyword was found in listed, and the sizes are equal, so the table and the two
  // lists hold exactly the same names.
  EXPECT_EQ(CommandTable().size(), listed.size());
}

TEST(CommandDispatch, OnlyACallThatIsTheWholeExpressionRunsItsCommand) {
  TRecordingProcessor p;
  p.Run(Lines({"SET A = Open( BOHandle )", "SET B = open(h2)", "SET C = \"x\" + Open( h3 )",
               "SET D = NoSuchCommand( 1 )", "SET E = \"a\" + CHR(66)", "SET F = OPEN ( h4 )"}));
  EXPECT_EQ(p.ErrorMessage(), "");
  // Only A and B reach RunCommand, with their arguments trimmed. C's call is only part of a larger
  // expression, D names no command, CHR in E is evaluated by the expression reader, and F has a
  // blank before its parenthesis, so it does not match the OPEN( keyword.
  ASSERT_EQ(p.Calls.size(), 2u);
  EXPECT_EQ(p.Calls[0], std::make_pair(TScriptCommand::Open, std::string("BOHandle")));
  EXPECT_EQ(p.Calls[1], std::make_pair(TScriptCommand::Open, std::string("h2")));
  // This layer leaves the data commands to the command sets.
  EXPECT_EQ(p.Var("A"), "NOTYETIMPLEMENTED");
  // The Open call inside the concatenation adds nothing, so C holds only the quoted x.
  EXPECT_EQ(p.Var("C"), "x");
  EXPECT_EQ(p.Var("D"), "");
  EXPECT_EQ(p.Var("E"), "aB");
  EXPECT_EQ(p.Var("F"), "");

  // The event responses are this layer's own operations; the Retail Pro 8 set answers them with nothing.
  p.Run("SET G = PushEventResponse( h, 0, TRUE )");
  EXPECT_EQ(p.Var("G"), "NOTYETIMPLEMENTED");
}

// Argument text runs from the first "(" to the last ")" and is trimmed. For A this gives "(x) ,
// y", and the text after the closing parenthesis is dropped. B has no closing parenthesis, so its
// arguments are empty.
TEST(CommandDispatch, ArgumentsEndAtTheLastClosingParenthesis) {
  TRecordingProcessor p;
  p.Run(Lines({"SET A = Open(  (x) , y )  trailing", "SET B = Open( no close"}));
  ASSERT_EQ(p.Calls.size(), 2u);
  EXPECT_EQ(p.Calls[0].second, "(x) , y");
  EXPECT_EQ(p.Calls[1].second, "");
}

TEST(CommandDispatch, FailuresEndTheRunAndScriptExceptionsReachTheHost) {
  TRecordingProcessor p;
  p.Run(Lines({"SET A = \"before\"", "SET B = Open( boom )", "SET C = \"after\""}));
  EXPECT_EQ(p.ErrorCode(), 5);
  EXPECT_EQ(p.ErrorLine(), 2);
  EXPECT_NE(p.ErrorMessage().find("it broke"), std::string::npos);
  EXPECT_EQ(p.Var("A"), "before");
  EXPECT_EQ(p.Var("C"), "");

  TRecordingProcessor q;
  // A script exception is not turned into an error message; it propagates out of Execute to the
  // caller, carrying the HTTP status 501.
  try {
    q.Run("SET B = Open( 501 )");
    FAIL() << "the script exception did not reach the host";
  } catch (const ETarvexResourceNotSupported& e) {
    EXPECT_EQ(e.HTTPErrorCode, 501);
    EXPECT_EQ(e.HTTPErrorMessage, "Not supported");
    // The message is built from the resource name "12" that the throw passed in.
    EXPECT_STREQ(e.what(), "Resource \"12\" is not supported by this version of Retail Pro");
  }
}

TEST(ScriptExceptions, CarryTheirHTTPStatus) {
  // ETarvexInternalScriptError prefixes its text and carries 500. ClassName answers the derived
  // class even when called through an EScriptingPassthroughException reference.
  ETarvexInternalScriptError internal("KEYWORD NOT FOUND [THEN]");
  EXPECT_EQ(internal.HTTPErrorCode, 500);
  EXPECT_EQ(internal.HTTPErrorMessage, "Internal error");
  EXPECT_STREQ(internal.what(), "Error in script engine: KEYWORD NOT FOUND [THEN]");
  EXPECT_STREQ(internal.ClassName(), "ETarvexInternalScriptError");
  const EScriptingPassthroughException& passthrough = internal;
  EXPECT_STREQ(passthrough.ClassName(), "ETarvexInternalScriptError");
  ETarvexResourceNotSupported unsupported("30");
  EXPECT_EQ(unsupported.ResourceName, "30");
  EXPECT_STREQ(unsupported.ClassName(), "ETarvexResourceNotSupported");
}

// ---- Values ----

TEST(IncValue, AnswersTheNextValueAndLeavesTheVariable) {
  TRecordingProcessor p;
  // IncValue and DecValue look up the named variable in any case, so n reads N. An unset, empty or
  // non-numeric value counts as 0, so A, C and D are all 1. The answer is the value plus or minus
  // one, and the variable itself is not written. N becomes 6 only because the last line assigns
  // the answer back to it.
  p.Run(Lines({"SET A = IncValue( undefined )", "SET N = \"5\"", "SET B = DecValue( n )", "SET W = \"word\"",
               "SET C = IncValue( W )", "SET EMPTY = \"\"", "SET D = IncValue( EMPTY )",
               "SET N = IncValue( N )"}));
  EXPECT_EQ(p.ErrorMessage(), "");
  EXPECT_EQ(p.Var("A"), "1");
  EXPECT_EQ(p.Var("B"), "4");
  EXPECT_EQ(p.Var("C"), "1");
  EXPECT_EQ(p.Var("D"), "1");
  EXPECT_EQ(p.Var("N"), "6");
}

TEST(ResponseProperties, ReadAndWriteTheResponseVariables) {
  TRecordingProcessor p;
  // The variable names match in any case. ResponseCode and ResponseBody read these variables, and
  // the setters write them.
  p.Run(Lines({"SET ResponseCode = \"404\"", "SET responsebody = \"not here\""}));
  EXPECT_EQ(p.ResponseCode(), 404);
  EXPECT_EQ(p.ResponseBody(), "not here");
  p.SetResponseCode(200);
  EXPECT_EQ(p.Var("RESPONSECODE"), "200");
  p.SetResponseBody("body");
  EXPECT_EQ(p.Var("RESPONSEBODY"), "body");
  p.Run("SET RESPONSECODE = \"abc\"");
  // A code that is not a number reads as 0.
  EXPECT_EQ(p.ResponseCode(), 0);
}

// Only the last SetScript counts, so A was never assigned and reads empty.
TEST(SetScript, ReplacesTheScriptGivenBefore) {
  TRecordingProcessor p;
  p.SetScript("SET A = \"first\"");
  p.SetScript("SET B = \"second\"");
  p.OpenScript();
  p.Execute(true);
  EXPECT_EQ(p.Var("A"), "");
  EXPECT_EQ(p.Var("B"), "second");
}

// QuoteAnswer wraps the text in double quotes and puts a backslash before each inner double quote,
// so say "hi" becomes "say \"hi\"". The loop sends texts with backslashes, single quotes, markup
// and line breaks through ReadBack and expects each one back unchanged.
TEST(QuoteAnswer, ReadsBackAsTheTextItQuotes) {
  TRecordingProcessor p;
  EXPECT_EQ(QuoteAnswer("Ann Smith"), "\"Ann Smith\"");
  EXPECT_EQ(QuoteAnswer("say \"hi\""), "\"say \\\"hi\\\"\"");
  for (const char* text : {"plain", "say \"hi\"", "it's", "a+b, c", "back\\slash", "ends\\", "ends\\\\",
                           "\\\"", "x\\'y", "\\", "\"", "<A id=\"n\">v</A>", "line\r\nbreak"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadBack(p, QuoteAnswer(text)), text);
  }
}

// ---- Result codes and property names ----

TEST(ResultCodes, EveryNameMapsBothWays) {
  std::set<std::string_view> names;
  // Each name must be unique, and each row is checked both ways: by name lookup, and by CodeToStr
  // on a fresh processor.
  for (const auto& row : ScriptResultCodeNames()) {
    SCOPED_TRACE(row.Name);
    EXPECT_TRUE(names.insert(row.Name).second);
    EXPECT_EQ(ScriptResultNameToCode(row.Name), row.Code);
    TTarvexScriptLanguageCommon p;
    std::string name;
    p.CodeToStr(row.Code, name);
    EXPECT_EQ(name, row.Name);
  }
  EXPECT_EQ(names.size(), 163u);
  const std::pair<int, const char*> spotChecks[] = {
      {-4, "INVALIDBOHANDLE"},       {-1, "SUCCESS"},
      {0, "GENERICFAILURE"},         {1, "UNABLETOUPDATEDATASETRECORDS"},
      {8, "UNABLETOOPEN"},           {40, "SUCCESSNORESULTS"},
      {103, "INVKITTYPE_HASSERIAL"}, {156, "ORACLEERROR"},
      {1156, "INVALIDDATAFORMAT"},   {1157, "NODATAINCACHEDRECORD"}};
  for (const auto& [code, name] : spotChecks) EXPECT_EQ(ScriptResultCodeToName(code), name);
  // These codes lie just outside the named ranges and have no name. CodeToStr leaves its output
  // string as it was, and the lookup answers nullopt.
  for (int unnamed : {-5, 157, 1155, 1158}) {
    TTarvexScriptLanguageCommon p;
    std::string result = "kept";
    p.CodeToStr(unnamed, result);
    EXPECT_EQ(result, "kept");
    EXPECT_FALSE(ScriptResultCodeToName(unnamed).has_value());
  }
  // Name lookup is case-sensitive, so lowercase success finds nothing.
  EXPECT_FALSE(ScriptResultNameToCode("success").has_value());
}

TEST(AttributePropertyNames, GiveTheirPositionOr255) {
  // Names are trimmed and matched in any case, so " apfieldname " gives 1. An unknown or empty
  // name gives 255, and that includes IMAGE without its AP prefix.
  const std::pair<const char*, int> cases[] = {
      {"APDATASOURCENAME", 0}, {" apfieldname ", 1}, {"APFORMULANAME", 9}, {"APHINT", 19}, {"APVISIBLE", 20},
      {"APATTRIBUTESIZE", 28}, {"APIMAGE", 38},      {"IMAGE", 255},       {"", 255}};
  for (const auto& [name, id] : cases)
    EXPECT_EQ(TTarvexScriptLanguageCommon::AttributePropertyNameToID(name), id) << name;
}

TEST(AddPermissions, AddsTheElementOnlyForAUserNotTiedToRetailPro) {
  struct Session : IScriptSession {
    bool tie = true;
    bool TiePermissionsToRProUser() const override { return tie; }
    int32_t EmployeeID() const override { return 7; }
  } session;
  // The element is added only when a session is set and that session says permissions are not tied
  // to the Retail Pro user. The result is then replaced by the given XML followed by an empty
  // PERMISSIONS element; in every other case it is left untouched.
  TTarvexScriptLanguageCommon p;
  std::string result = "unchanged";
  p.AddPermissions("<X/>", result);
  EXPECT_EQ(result, "unchanged");
  p.SetAuthentication(&session);
  p.AddPermissions("<X/>", result);
  EXPECT_EQ(result, "unchanged");
  session.tie = false;
  p.AddPermissions("<X/>", result);
  EXPECT_EQ(result, "<X/><PERMISSIONS />");
}

// ---- EMAIL ----

namespace {

class EmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name includes the process id and the test name, so concurrent test processes and
    // tests do not share a folder. The settings point at this fixture's server and installed
    // globally for the processor.
    folder = std::filesystem::temp_directory_path() /
             ("tarvex_email_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder / "ImpExp");
    settings.SMTPHost = "127.0.0.1";
    settings.SMTPPort = server.Port();
    settings.SMTPUsername = "mailer";
    settings.SMTPPassword = "s3cret";
    settings.DefaultFromAddr = "shop@example.test";
    settings.DefaultFromName = "The Shop";
    // The test's mail server speaks in clear.
    settings.SMTPUseTLS = false;
    settings.ImpExpDir = (folder / "ImpExp").string();
    SetCommandSettings(settings);
  }
  void TearDown() override {
    // Empty settings are put back before the folder is deleted, so later tests cannot reach this
    // server or folder.
    SetCommandSettings(TCommandSettings{});
    std::filesystem::remove_all(folder);
  }
  // Runs EMAIL in a new processor. Every failure is expected to come back as the answer, so the
  // run itself must end without a script error.
  std::string Email(const std::string& args) {
    TRecordingProcessor p;
    p.Run("SET R = Email( " + args + " )");
    EXPECT_EQ(p.ErrorMessage(), "");
    return p.Var("R");
  }
  // Standard base64 with = padding: each group of 3 bytes forms 24 bits, which are cut into four
  // 6-bit digits. For example, Man is 0x4D616E and gives TWFu, while a one-byte tail such as M
  // gives TQ==.
  static std::string Base64(const std::string& text) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
      uint32_t n = static_cast<uint8_t>(text[i]) << 16;
      if (i + 1 < text.size()) n |= static_cast<uint8_t>(text[i + 1]) << 8;
      if (i + 2 < text.size()) n |= static_cast<uint8_t>(text[i + 2]);
      out += digits[(n >> 18) & 63];
      out += digits[(n >> 12) & 63];
      out += i + 1 < text.size() ? digits[(n >> 6) & 63] : '=';
      out += i + 2 < text.size() ? digits[n & 63] : '=';
    }
    return out;
  }
  void WriteFile(const std::filesystem::path& path, const std::string& content) {
    // Binary mode keeps the CRLF line ends exactly as written.
    std::ofstream(path, std::ios::binary) << content;
  }

  // The server is constructed with the fixture, so its port is ready when SetUp reads it.
  SmtpTestServer server;
  TCommandSettings settings;
  std::filesystem::path folder;
};

}  // namespace

TEST_F(EmailTest, MissingSettingsOrRecipientSendNothing) {
  const struct {
    void (*clear)(TCommandSettings&);
    const char* answer;
  } cases[] = {
      {[](TCommandSettings& s) { s.SMTPHost.clear(); }, "NOHOST"},
      {[](TCommandSettings& s) { s.SMTPUsername.clear(); }, "NOUSERNAME"},
      {[](TCommandSettings& s) { s.SMTPPassword.clear(); }, "NOPASSWORD"},
      // The host is tested first.
      {[](TCommandSettings& s) { s.SMTPHost.clear(), s.SMTPPassword.clear(); }, "NOHOST"},
  };
  // Each case starts from a copy of the complete settings and clears only the fields it names.
  for (const auto& c : cases) {
    TCommandSettings s = settings;
    c.clear(s);
    SetCommandSettings(s);
    EXPECT_EQ(Email("\"toaddr=anna@example.test\", \"body=hi\""), c.answer);
  }
  SetCommandSettings(settings);
  // Without a toaddr entry the answer is NOTOADDR, even when no arguments are given at all.
  EXPECT_EQ(Email("\"subject=no one\", \"body=hi\""), "NOTOADDR");
  EXPECT_EQ(Email(""), "NOTOADDR");
  // None of these cases opened a conversation with the server.
  EXPECT_TRUE(server.Commands().empty());
}

TEST_F(EmailTest, SendsWithTheDefaultSenderAndTheDecodedBody) {
  // The ToAddr key matches in any case, and its comma-separated value gives two recipients. The
  // base64 uubody is used, and the plain body is not sent.
  EXPECT_EQ(Email("\"ToAddr=anna@example.test, bob@example.test\", \"subject=Receipt 12\", \"uubody=" +
                  Base64("Thank you, Ann.\r\nTotal: 12.50") + "\", \"body=ignored\""),
            "SUCCESS");
  const auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 1u);
  // With no fromaddr, the sender is DefaultFromAddr, and the login uses the configured username
  // and password.
  EXPECT_EQ(mails[0].mailFrom, "shop@example.test");
  EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"anna@example.test", "bob@example.test"}));
  EXPECT_NE(mails[0].data.find("Receipt 12"), std::string::npos);
  EXPECT_NE(mails[0].data.find("Thank you, Ann.\r\nTotal: 12.50\r\n"), std::string::npos);
  EXPECT_EQ(mails[0].data.find("ignored"), std::string::npos);
  EXPECT_EQ(server.AuthUser(), "mailer");
  EXPECT_EQ(server.AuthPassword(), "s3cret");

  EXPECT_EQ(Email("\"toaddr=anna@example.test\", \"fromaddr=desk@example.test\", \"body=plain text\""),
            "SUCCESS");
  ASSERT_EQ(server.Mails().size(), 2u);
  // A fromaddr argument replaces the default sender.
  EXPECT_EQ(server.Mails()[1].mailFrom, "desk@example.test");
  EXPECT_NE(server.Mails()[1].data.find("plain text"), std::string::npos);
}

TEST_F(EmailTest, AttachesOnlyFilesOfTheExchangeFolder) {
  WriteFile(folder / "ImpExp" / "report.csv", "a,b\r\n1,2\r\n");
  WriteFile(folder / "secret.cfg", "password=top");
  // uuattachment holds a file name in base64, and a bare name is looked up in ImpExpDir.
  EXPECT_EQ(
      Email("\"toaddr=anna@example.test\", \"body=see file\", \"uuattachment=" + Base64("report.csv") + "\""),
      "SUCCESS");
  ASSERT_EQ(server.Mails().size(), 1u);
  EXPECT_NE(server.Mails()[0].data.find("report.csv"), std::string::npos);

  // A path of any other file is no attachment, and is not sent as text either.
  for (const std::string& entry :
       {(folder / "secret.cfg").string(), (folder / "ImpExp" / ".." / "secret.cfg").string()}) {
    SCOPED_TRACE(entry);
    // Both the absolute path outside the folder and the path that climbs out with .. make the
    // command answer EMAILSENDFAILED, and no mail is sent.
    EXPECT_EQ(Email("\"toaddr=anna@example.test\", \"body=x\", \"uuattachment=" + Base64(entry) + "\""),
              "EMAILSENDFAILED");
  }
  EXPECT_EQ(server.Mails().size(), 1u);

  // Other text is the HTML part of the message.
  EXPECT_EQ(
      Email("\"toaddr=anna@example.test\", \"body=x\", \"uuattachment=" + Base64("<p>Hello</p>") + "\""),
      "SUCCESS");
  ASSERT_EQ(server.Mails().size(), 2u);
  EXPECT_NE(server.Mails()[1].data.find("text/html"), std::string::npos);
  EXPECT_NE(server.Mails()[1].data.find("<p>Hello</p>"), std::string::npos);
}

TEST_F(EmailTest, FailuresBecomeAnswers) {
  SmtpTestServerOptions rejecting;
  rejecting.recipientReply = 550;
  SmtpTestServer strict(rejecting);
  settings.SMTPPort = strict.Port();
  SetCommandSettings(settings);
  // A 550 reply to the recipient becomes the name that SMTPReplyErrorName gives for 550.
  EXPECT_EQ(Email("\"toaddr=nobody@example.test\", \"body=x\""), tarvex::common::SMTPReplyErrorName(550));

  SmtpTestServerOptions denying;
  denying.authReply = 535;
  SmtpTestServer locked(denying);
  settings.SMTPPort = locked.Port();
  SetCommandSettings(settings);
  // A 535 reply to the login becomes AUTHREJECTED.
  EXPECT_EQ(Email("\"toaddr=anna@example.test\", \"body=x\""), "AUTHREJECTED");

  uint16_t closedPort;
  {
    SmtpTestServer gone;
    closedPort = gone.Port();
  }
  settings.SMTPPort = closedPort;
  SetCommandSettings(settings);
  EXPECT_EQ(Email("\"toaddr=anna@example.test\", \"body=x\""), tarvex::common::SocketErrorName(ECONNREFUSED));

  settings.SMTPPort = server.Port();
  SetCommandSettings(settings);
  // *** is not valid base64, so the body cannot be decoded and the command answers
  // EMAILSENDFAILED.
  EXPECT_EQ(Email("\"toaddr=anna@example.test\", \"uubody=***\""), "EMAILSENDFAILED");
}
