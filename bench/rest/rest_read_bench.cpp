// REST reads run as the request handler runs them, without HTTP: the business object writes its
// script, its plan runs on the session's connection and the answer is filled in. A page of 100
// customers (10 columns) in JSON, XML and CSV, and the GET of one customer by its id, on 2,000 and
// 100,000 customers: the cost of a request should not grow with the store. The reads run on the
// connection's thread, so the times are wall-clock times; cpu_us is the CPU time of the whole
// process per request, which a loaded machine stretches less.
#include <benchmark/benchmark.h>

#include <time.h>

#include <memory>
#include <random>
#include <string>

#include "bench/rda2/seeded_folders.h"
#include "common/http_utils.h"
#include "dataaccess/dao_factory.h"
#include "dataaccess/dao_registration.h"
#include "dataaccess/rda_db_wrapper.h"
#include "rest/bo_factory.h"
#include "rest/v8_rest_bo_decorator.h"

namespace {

using namespace tarvex;

constexpr int32_t kCustomerBO = 5;
constexpr const char* kColumns =
    "Cust Sid,Cust Id,First Name,Last Name,EMail,Address1,ZIP,Phone1,Company,Charge Balance";
constexpr int64_t kSidBase = 10000000;

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void SetCPUPerRequest(benchmark::State& AState, double ASince) {
  if (AState.iterations() > 0)
    AState.counters["cpu_us"] = (ProcessSeconds() - ASince) * 1e6 / static_cast<double>(AState.iterations());
}

// A session: its connection and the registries the server sets up at start-up.
class Session {
 public:
  explicit Session(int customers) {
    const auto& folder = bench::SeededFolders::Shared().For(customers);
    auto factory = std::make_unique<dataaccess::TTarvexDAOFactory>();
    dataaccess::RegisterTarvexV8DataAccessObjects(*factory);
    dataaccess::SetDAOFactory(std::move(factory));
    rest::RegisterRESTBOClasses(bos_);
    wrapper_ = std::make_unique<dataaccess::TRdaDBWrapper>(folder.string(), 1, rda2::kDefaultDbUser,
                                                           rda2::kDefaultDbPassword);
    wrapper_->Prepare();
  }
  ~Session() {
    wrapper_.reset();
    dataaccess::SetDAOFactory(nullptr);
  }

  rest::TRESTResponseInfo Read(const std::string& AFilters, const std::string& ALimit,
                               common::TAcceptType AFormat = common::TAcceptType::atJSON) {
    auto bo = bos_.BOforType(kCustomerBO);
    bo->FDecorator = std::make_unique<rest::TV8RESTBODecorator>(bo.get(), wrapper_.get());
    bo->SetFormat(AFormat);
    bo->SetAttributeList(kColumns);
    bo->SetFilterList(AFilters);
    bo->SetSortList("");
    bo->SetStart("");
    bo->SetLimit(ALimit);
    rest::TRESTResponseInfo response;
    bo->ReadRows(response);
    return response;
  }

 private:
  rest::TBOFactory bos_;
  std::unique_ptr<dataaccess::TRdaDBWrapper> wrapper_;
};

void BM_RestPageOf100(benchmark::State& state, common::TAcceptType AFormat) {
  Session session(static_cast<int>(state.range(0)));
  const double cpu0 = ProcessSeconds();
  for (auto _ : state) {
    const rest::TRESTResponseInfo response = session.Read("", "100", AFormat);
    if (response.ResponseNo != 200) {
      state.SkipWithError(response.ContentText.c_str());
      break;
    }
    benchmark::DoNotOptimize(response.ContentText.size());
  }
  SetCPUPerRequest(state, cpu0);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK_CAPTURE(BM_RestPageOf100, json, common::TAcceptType::atJSON)
    ->Arg(2000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_RestPageOf100, xml, common::TAcceptType::atXML)
    ->Arg(2000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_RestPageOf100, csv, common::TAcceptType::atCSV)
    ->Arg(2000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

void BM_RestGetOneById(benchmark::State& state) {
  const int customers = static_cast<int>(state.range(0));
  Session session(customers);
  std::mt19937 random(42);
  std::uniform_int_distribution<int> pick(1, customers);
  const double cpu0 = ProcessSeconds();
  for (auto _ : state) {
    const std::string sid = std::to_string(kSidBase + pick(random));
    const rest::TRESTResponseInfo response = session.Read("Cust Sid,EQ," + sid, "");
    if (response.ResponseNo != 200 || response.ContentText.find(sid) == std::string::npos) {
      state.SkipWithError(("no customer " + sid + ": " + response.ContentText).c_str());
      break;
    }
  }
  SetCPUPerRequest(state, cpu0);
}
BENCHMARK(BM_RestGetOneById)->Arg(2000)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
