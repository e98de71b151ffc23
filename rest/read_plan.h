#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::rest {

class TRESTScriptProcessor;

// The last few plans of one kind compiled, by their script's text: a plan is
// copied from them instead of compiled again (a resource's scripts differ only
// by their columns, filters and page, and a run changes the copy it runs, never
// what is kept). ACompile gives the plan of a script, or none.
template <class Plan>
std::unique_ptr<Plan> KeptPlanCopy(std::string_view AScript, std::unique_ptr<Plan> (*ACompile)(std::string_view)) {
  struct TCompiled {
    std::string Script;
    std::shared_ptr<const Plan> Plan_;  // none: the script has no plan
  };
  constexpr size_t kKept = 16;
  static std::mutex lock;
  static std::vector<TCompiled> kept;
  static size_t nextPlace = 0;
  {
    std::lock_guard guard(lock);
    for (const TCompiled& compiled : kept)
      if (compiled.Script == AScript)
        return compiled.Plan_ ? std::unique_ptr<Plan>(new Plan(*compiled.Plan_)) : nullptr;
  }
  std::unique_ptr<Plan> plan = ACompile(AScript);
  std::shared_ptr<const Plan> copy = plan ? std::shared_ptr<const Plan>(new Plan(*plan)) : nullptr;
  std::lock_guard guard(lock);
  if (kept.size() < kKept) {
    kept.push_back({std::string(AScript), std::move(copy)});
  } else {
    kept[nextPlace] = {std::string(AScript), std::move(copy)};
    nextPlace = (nextPlace + 1) % kKept;
  }
  return plan;
}

// What the plans of the REST scripts (TReadPlan, TWritePlan) share: a plan
// runs in place of its script's interpretation, on the connection thread,
// with the outcome a run of the script has: its failures end the run in the
// processor's error fields as the interpreter records them, and its lines
// are counted, numbered and limited as the interpreter counts them.
class TScriptPlan {
 public:
  virtual ~TScriptPlan() = default;
  // Whether the processor can run a plan in place of the script: not while
  // its lines are traced or logged one by one.
  static bool Serves(const TRESTScriptProcessor& AProcessor);
  // Runs as the processor's Execute runs the script: failures end the run in
  // the processor's error fields, and those of the pass-through family and a
  // cancelled run leave it.
  void Run(TRESTScriptProcessor& AProcessor);

 protected:
  // The lines of a script as the engine reads them: up to a CR or an LF, the
  // byte after a CR dropped as its LF; each trimmed.
  static std::vector<std::string> ScriptLines(std::string_view AScript);
  // The run itself, once the processor is ready as for a run of the script.
  virtual void RunPlan(TRESTScriptProcessor& AProcessor) = 0;
  // A run that failed leaves no answer of the plan's own.
  virtual void Discard() {}
  // Runs one line through the interpreter, numbered ANumber.
  static void RunLine(TRESTScriptProcessor& AProcessor, const std::string& AText, int32_t ANumber);
  // Statements or the run time over their limits end the run as in the script.
  void CountStatements(TRESTScriptProcessor& AProcessor, int64_t ACount);

 private:
  int64_t FStatements = 0;
  uint32_t FTicks = 0;
  int64_t FRunStart = 0;
};

// A read script compiled for its run. The read script of a resource of its own
// (TAbstractRESTBO::BuildReadScript) is a few lines run once (create the
// object, filter, include, open; the header; the footer; close) around a loop
// that runs the same few lines once per record. The plan runs the lines
// outside the loop through the processor's interpreter, once each, exactly as
// a run of the script does, and the loop itself here: it walks the object and
// writes each record in its format straight into the body, without reading a
// line, quoting and unquoting an answer or finding a column by name per
// record. Its body is the one the script gives, byte for byte.
//
// A script of any other shape compiles to no plan and is interpreted.
class TReadPlan : public TScriptPlan {
 public:
  // The plan of AScript; nullptr when it is not a read script of that shape.
  static std::unique_ptr<TReadPlan> Compile(std::string_view AScript);

  // The body as the host sends it, once a run has written its records; none
  // when the run took another way (the object did not open, a failure), in
  // which the script's RESPONSEBODY stands.
  const std::optional<std::string>& Body() const { return FBody; }
  std::string TakeBody() { return std::move(*FBody); }

 private:
  template <class Plan>
  friend std::unique_ptr<Plan> KeptPlanCopy(std::string_view, std::unique_ptr<Plan> (*)(std::string_view));
  TReadPlan() = default;
  TReadPlan(const TReadPlan&) = default;
  static std::unique_ptr<TReadPlan> CompileScript(std::string_view AScript);

  // A line run through the interpreter, with its number in the script.
  struct TLine {
    std::string Text;
    int32_t Number;
  };
  // The walk of the records: from the first record, or from the record
  // numbered FStart, up to FLimit records; or the one record a locate finds.
  enum class TWalk { All, Located };

  void RunPlan(TRESTScriptProcessor& AProcessor) override;
  void Discard() override { FBody.reset(); }
  void RunLines(TRESTScriptProcessor& AProcessor, const std::vector<TLine>& ALines);
  // Tells the object how many records the walk of a page reads, before it opens.
  void ExpectRecords(TRESTScriptProcessor& AProcessor);
  void RunRecords(TRESTScriptProcessor& AProcessor);

  // Create the object, clear, filter, include; open.
  std::vector<TLine> FPrologue;
  std::vector<TLine> FOpen;
  // Once the object is open: the collection header.
  std::vector<TLine> FHeader;
  // The locate of a single-record read.
  std::vector<TLine> FLocate;
  TWalk FWalk = TWalk::All;
  int64_t FStart = 0;  // 0: from the first record
  int64_t FLimit = 0;  // 0: no limit
  // The record lines: a comma between JSON records; the format of the record
  // command; the texts before and after each record (CSV: its line break).
  bool FCommaBetween = false;
  std::string FHandle;
  std::string FFormat;
  std::string FRecordPrefix;
  std::string FRecordSuffix;
  std::string FFooter;
  int32_t FRecordLine = 0;
  // The lines of the skipping loop and of the record loop, each counted on
  // every turn as the interpreter counts them; and those of the whole script.
  int64_t FSkipLoopLines = 0;
  int64_t FRecordLoopLines = 0;
  int64_t FScriptLines = 0;
  // The object did not open.
  std::vector<TLine> FOpenFailed;
  // After the records or the failure: close the object; the failure's answer.
  std::vector<TLine> FEpilogue;
  std::vector<TLine> FFailureAnswer;

  // The state of a run.
  std::optional<std::string> FBody;
  size_t FEscapedLength = 0;
};

}  // namespace tarvex::rest
