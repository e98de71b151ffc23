// A TypeScript client generated from the real server's /v2/openapi.json, compiled under
// tsc --strict, runs its program (v2_client/main.ts) against that server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/temp_folder.h"
#include "support/validators.h"

namespace tarvex::server::testing {
namespace {

namespace fs = std::filesystem;

TEST(E2EV2ClientTest, AGeneratedClientServesAProgramWithoutCodeOfItsOwn) {
  const std::string generator = FindValidator("openapi-ts");
  const std::string compiler = FindValidator("tsc");
  const std::string node = FindValidator("node");
  if (generator.empty() || compiler.empty() || node.empty())
    GTEST_SKIP() << "node, @hey-api/openapi-ts or typescript is not installed: scripts/setup-validators.sh installs them";
  // The generator's client library lies beside it, in the same node_modules.
  fs::path modules = fs::path(generator);
  while (modules.has_parent_path() && modules != modules.root_path() && modules.filename() != "node_modules")
    modules = modules.parent_path();
  ASSERT_TRUE(fs::exists(modules / "@hey-api" / "client-fetch")) << modules;

  E2EServer server;
  server.Start();
  TempFolder folder;
  HttpReply description = SendOnce(server.RESTPort(), "GET", "/v2/openapi.json");
  ASSERT_EQ(description.Status, 200);
  WriteFileBytes(folder.File("openapi.json"), description.Body);
  const fs::path sources = fs::path(TARVEX_TEST_SOURCE_DIR) / "v2_client";
  for (const char* file : {"main.ts", "tsconfig.json"}) fs::copy_file(sources / file, folder.File(file));
  fs::create_directory_symlink(modules, folder.File("node_modules"));

  const CommandResult generated = RunCommand({generator, "-i", folder.File("openapi.json"), "-o",
                                              folder.File("gen"), "-c", "@hey-api/client-fetch"});
  ASSERT_EQ(generated.ExitCode, 0) << generated.Output;
  const CommandResult compiled = RunCommand({compiler, "-p", folder.Path()});
  ASSERT_EQ(compiled.ExitCode, 0) << compiled.Output;
  const CommandResult run =
      RunCommand({node, folder.File("out/main.js"), "http://127.0.0.1:" + std::to_string(server.RESTPort())});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("all steps passed"), std::string::npos) << run.Output;
}

}  // namespace
}  // namespace tarvex::server::testing
