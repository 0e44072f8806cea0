// A query over the client proxy: every value read is one request to the serving process, which
// answers from its own device; the client keeps nothing between values.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "channel_harness.h"
#include "client_limits.h"
#include "core/query/device_query.h"
#include "core/query/device_tables.h"
#include "explorer/client/kernel_device_client.h"
#include "testsupport/memory_device.h"

namespace {

constexpr const char* kTracks = R"({"tracks": [
  { "id": 1, "title": "one", "artist": "Ann", "length": 100 },
  { "id": 2, "title": "two", "artist": "Bob", "length": 300 },
  { "id": 3, "title": "three", "artist": "Ann", "length": 400 },
  { "id": 4, "title": "four", "artist": "Cy", "length": 50 }]})";

// The in-process device, counting the values the engine reads from it.
class ReadCountingDevice : public MemoryDevice {
 public:
  const _AUDIODATA* ViewTrackInfo(const KernelId& id) override {
    ++reads_;
    return MemoryDevice::ViewTrackInfo(id);
  }
  int reads_ = 0;
};

std::vector<std::string> Answer(KernelDevice& device, const char* sql) {
  CTableSourceVazevev source(&device);
  CResultTable result;
  RunSelect(source, sql, result);
  std::vector<std::string> rows;
  for (const auto& row : result.Rows()) {
    std::string line;
    for (const auto& [label, value] : row->Entries()) line += label + "=" + value + "|";
    rows.push_back(line);
  }
  return rows;
}

class ClientQuery : public channel_test::ChannelFixture {};

TEST_F(ClientQuery, EveryValueIsOneRequest) {
  const auto fixture = dir_ / "tracks.json";
  std::ofstream(fixture) << kTracks;
  const auto log = dir_ / "server.log";
  server_.Start(edition_, {"--fixture", fixture.string(), "--log", log.string()});
  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  ASSERT_EQ(client.Connect(9, KernelId(1), KernelId(0), compat::kNoWindow), 1);

  const char* const statements[] = {
      "SELECT id, title FROM audio WHERE artist ? 'ann' AND length > 200",
      "SELECT DISTINCT artist FROM audio",
      "SELECT title FROM audio ORDER BY title",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    std::ofstream(log, std::ios::trunc).close();
    const std::vector<std::string> remote = Answer(client, sql);

    ReadCountingDevice local;
    local.LoadJson(kTracks);
    EXPECT_EQ(remote, Answer(local, sql));

    // GetTrackInfo (4040) once per value the engine read; the walk: FirstTrack, then NextTrack per row.
    std::ifstream in(log);
    int values = 0, walk = 0;
    for (std::string line; std::getline(in, line);) {
      if (line == "4040") ++values;
      if (line == "6020" || line == "6030") ++walk;
    }
    EXPECT_EQ(values, local.reads_);
    EXPECT_GT(values, 0);
    EXPECT_EQ(walk, 5);
  }
}

}  // namespace
