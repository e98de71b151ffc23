// The four operations of a REST business object: write the script, run it on
// a worker thread and copy its outcome into the response.
#include <optional>

#include "common/ks_common.h"
#include "common/logging.h"
#include "common/run_cancellation.h"
#include "common/text.h"
#include "rest/abstract_rest_bo.h"
#include "rest/read_plan.h"
#include "rest/rest_bo_decorator.h"
#include "rest/rest_script_processor.h"
#include "rest/worker_threads.h"
#include "rest/write_plan.h"
#include "script/command_exceptions.h"
#include "script/response_status.h"
#include "script/script_language_common.h"

namespace tarvex::rest {

using common::kLogInfo;
using common::LogMsg;

namespace {

const std::string kRule60(60, '=');
const std::string kRule61(61, '=');

bool IsSuccess(int32_t AStatus) {
  return AStatus >= 200 && AStatus < 300;
}

}  // namespace

void TAbstractRESTBO::ReadRows(TRESTResponseInfo& AResponseInfo) {
  RequireRecordIDColumn();
  if (std::string refusal = RefusalText(TOperation::Read); !refusal.empty()) {
    SetOutcome(TOperation::Read, 400, refusal, AResponseInfo);
    return;
  }
  std::string script;
  BuildReadScript(script);
  // Built only when it is written: the script is long, and a read is frequent.
  if (common::GetLogLevel() >= 9)
    LogMsg(9, "REST Server script:\r" + kRule61 + "\r" + script + "\r" + kRule61 + "\r", kLogInfo,
           std::string(ClassName()) + ".ReadRows");
  try {
    RunScript(TOperation::Read, script, AResponseInfo);
  } catch (const script::ETarvexScriptException& e) {
    SetOutcome(TOperation::Read, e.HTTPErrorCode, e.HTTPErrorMessage + "  \r\n" + e.what(), AResponseInfo);
  }
}

void TAbstractRESTBO::CreateRow(TRESTResponseInfo& AResponseInfo) {
  RequireRecordIDColumn();
  if (std::string refusal = RefusalText(TOperation::Create); !refusal.empty()) {
    SetOutcome(TOperation::Create, 400, refusal + "\r\r", AResponseInfo);
    return;
  }
  std::string script;
  BuildCreateScript(script);
  LogMsg(9, "Script:" + script, kLogInfo, std::string(ClassName()) + ".CreateRow");
  RunScript(TOperation::Create, script, AResponseInfo);
}

void TAbstractRESTBO::UpdateRow(TRESTResponseInfo& AResponseInfo) {
  RequireRecordIDColumn();
  if (std::string refusal = RefusalText(TOperation::Update); !refusal.empty()) {
    SetOutcome(TOperation::Update, 400, refusal + "\r\r", AResponseInfo);
    return;
  }
  std::string script;
  BuildUpdateScript(script);
  LogMsg(9, "     Script:" + script, kLogInfo, std::string(ClassName()) + ".UpdateRow");
  RunScript(TOperation::Update, script, AResponseInfo);
}

void TAbstractRESTBO::DeleteRow(TRESTResponseInfo& AResponseInfo) {
  const std::string area = std::string(ClassName()) + ".DeleteRow";
  LogMsg(7, "BEGIN", common::kLogEnter, area);
  RequireRecordIDColumn();
  if (std::string refusal = RefusalText(TOperation::Delete); !refusal.empty()) {
    SetOutcome(TOperation::Delete, 400, refusal, AResponseInfo);
    return;
  }
  std::string script;
  BuildDeleteScript(script);
  LogMsg(9, "Script:" + script, kLogInfo, area);
  // A stop that comes before the delete runs ends it here, with nothing done.
  // Once it runs, its few lines (one write and its answer) go to their end: a
  // delete that was written is answered as written, never as cancelled.
  common::CheckRunCancelled();
  const common::TRunCancelScope whole(common::RunToItsEnd());
  RunScript(TOperation::Delete, script, AResponseInfo);
}

void TAbstractRESTBO::RunScript(TOperation AOperation, const std::string& AScript,
                                TRESTResponseInfo& AResponseInfo) {
  const std::string area = std::string(ClassName()) + ".RunScript";
  if (!FDecorator) throw ERESTBOException(std::string(ClassName()) + " has no script processor decorator");
  std::unique_ptr<script::TTarvexScriptLanguageCommon> processor = FDecorator->CreateProcessorInstance();
  processor->SetAuthentication(FAuthentication);
  processor->ScriptVars().SetValue("RESPONSECODE", "200");
  // The request's texts reach the script only as variables (see TScriptValue).
  for (const TScriptValue& value : FScriptValues) processor->ScriptVars().SetValue(value.Name, value.Text);

  // A read runs as its plan, compiled from the same script.
  auto* restProcessor = dynamic_cast<TRESTScriptProcessor*>(processor.get());
  if (restProcessor && AOperation == TOperation::Read) restProcessor->SetReadPlan(TReadPlan::Compile(AScript));
  // A write runs as its plan too; the records of a body, written by the same script, share one.
  if (restProcessor && (AOperation == TOperation::Create || AOperation == TOperation::Update)) {
    if (!FWritePlanCompiled || AScript != FWritePlanScript) {
      FWritePlan = TWritePlan::Compile(AScript);
      FWritePlanScript = AScript;
      FWritePlanCompiled = true;
    }
    restProcessor->SetWritePlan(FWritePlan);
  }

  LogMsg(9, "     Setting script property on processor...", kLogInfo, area);
  processor->SetScript(AScript);
  LogMsg(9, "     Processing...", kLogInfo, area);
  processor->OpenScript();

  std::shared_ptr<TWorkerJob> job;
  if (restProcessor && restProcessor->HasReadPlan()) {
    // The plan runs on the connection's thread, handed over from here: a
    // worker in between would only add a hand-over there and one back.
    job = std::make_shared<TWorkerJob>(processor.get());
    TTarvexV9WorkerThread::RunJob(*job);
  } else {
    job = WorkerThreadManager().AllocThread(processor.get());
    if (!job) throw ERESTBOException("The worker threads are being shut down");
    job->WaitFor();
  }

  // A write ended by the request's own fault (400) or by the server's stop
  // (503) answers so too, not as a failure of the server.
  const int32_t jobCode = job->FHTTPErrorCode;
  if (jobCode != 200 && (AOperation == TOperation::Read || jobCode == 400 || jobCode == 503)) {
    const bool appends = AOperation == TOperation::Create || AOperation == TOperation::Update;
    SetOutcome(AOperation, jobCode, appends ? job->FLastErrorMessage + "\r\r" : job->FLastErrorMessage,
               AResponseInfo);
    return;
  }
  if (!processor->ErrorMessage().empty()) {
    int32_t status = 500;
    if (AOperation == TOperation::Read && processor->ResponseCode() > 200) status = processor->ResponseCode();
    LogMsg(0, "Error in processor, returning " + std::to_string(status), kLogInfo, area);
    const bool appends = AOperation == TOperation::Create || AOperation == TOperation::Update;
    std::string text = "Error processing request";
    // A run that passed a limit of the server (an answer too long, too many
    // statements) says which: the client can ask for less.
    constexpr std::string_view kLimitError = "EScriptLimitException";
    if (const std::string& error = processor->ErrorMessage(); error.starts_with(kLimitError)) {
      const size_t colon = error.find(": ");
      text += ": the request passes a limit of the server (" +
              (colon == std::string::npos ? error : error.substr(colon + 2)) +
              "); ask for less, with fewer records (limit) or columns (cols)";
    }
    SetOutcome(AOperation, status, appends ? text + "\r\r" : text, AResponseInfo);
    return;
  }

  LogMsg(9, "     Processing complete.", kLogInfo, area);
  LogMsg(9, kRule60, kLogInfo, area);
  LogMsg(9, "Response:", kLogInfo, area);
  LogMsg(9, kRule60, kLogInfo, area);
  const std::string code = processor->ScriptVars().Value("RESPONSECODE");
  const std::optional<int32_t> asked = script::ScriptResponseStatus(code);
  if (!asked) {
    const std::string text = script::InvalidResponseCodeText(code);
    LogMsg(0, text + ", answered 500", common::kLogWarning, area);
    const bool appends = AOperation == TOperation::Create || AOperation == TOperation::Update;
    SetOutcome(AOperation, 500, appends ? text + "\r\r" : text, AResponseInfo);
    return;
  }
  int32_t status = *asked;
  // A read reads what is there: a document that a write could no longer
  // change (finalised meanwhile, 409) is simply not found by a read.
  if (AOperation == TOperation::Read && status == 409) status = 200;
  std::string body = restProcessor ? restProcessor->TakeResponseText()
                                   : common::UnescapeQuotes(processor->ScriptVars().Value("RESPONSEBODY"));
  LogMsg(9, "Body length: " + std::to_string(body.size()), kLogInfo, area);
  LogMsg(9, body, kLogInfo, area);
  LogMsg(9, "Transmitting response...", kLogInfo, area);
  body += "\r\r";
  SetOutcome(AOperation, status, std::move(body), AResponseInfo);
  LogMsg(9, kRule60, kLogInfo, area);
}

void TAbstractRESTBO::RecordOutcome(int32_t AStatus, const std::string& AText, TRESTResponseInfo& AResponseInfo) {
  // Create and update records are answered alike.
  SetOutcome(TOperation::Create, AStatus, AText + "\r\r", AResponseInfo);
}

void TAbstractRESTBO::SetOutcome(TOperation AOperation, int32_t AStatus, std::string AText,
                                 TRESTResponseInfo& AResponseInfo) {
  if (AOperation == TOperation::Read || AOperation == TOperation::Delete) {
    AResponseInfo.ResponseNo = AStatus;
    AResponseInfo.ContentText = std::move(AText);
  } else {
    // One record of a POST or PUT body. The first failure decides the status
    // of the whole body, and once there are several records each failed one
    // is named.
    ++FRecordCount;
    const bool failed = !IsSuccess(AStatus);
    auto label = [](int32_t ARecord, int32_t AFailure) {
      return "Record " + std::to_string(ARecord) + " failed (" + std::to_string(AFailure) + "): ";
    };
    if (FRecordCount == 1) {
      FFirstRecordOffset = AResponseInfo.ContentText.size();
    } else if (FRecordCount == 2 && FFirstFailureStatus != 0 &&
               FFirstRecordOffset <= AResponseInfo.ContentText.size()) {
      // Only record 1 can have failed before the first failure was known to
      // belong to a body of several records.
      AResponseInfo.ContentText.insert(FFirstRecordOffset, label(1, FFirstFailureStatus));
    }
    if (failed && FRecordCount >= 2) AResponseInfo.ContentText += label(FRecordCount, AStatus);
    AResponseInfo.ContentText += AText;
    if (failed && FFirstFailureStatus == 0) FFirstFailureStatus = AStatus;
    AResponseInfo.ResponseNo = FFirstFailureStatus != 0 ? FFirstFailureStatus : AStatus;
  }
  AResponseInfo.ContentLength = static_cast<int64_t>(AResponseInfo.ContentText.size());
}

}  // namespace tarvex::rest
