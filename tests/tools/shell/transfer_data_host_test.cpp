// What a transfer leaves behind, through the shell host (tools/ferrow-shell) with the extension library and
// the installed launcher against the Manager's test build serving emulated Oru players: the Last Transfer
// folder lists the tracks sent on each kind of player, a song already on a player is skipped (also after a
// reconnect and after a restart of the Manager) and a FLAC file then is not converted, and a playlist renamed
// after another process added to it keeps what was added.

#include <fcntl.h>
#include <unistd.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <lame/lame.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/util/codec_libraries.h"
#include "tests/manager/app/manager_harness.h"
#include "tests/tool_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using manager_test::ReadText;
using manager_test::WriteText;

// An ID3v1.1 tag: title, artist, album, year, track number and genre 13 (Pop).
std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album, int number) {
  std::string tag = "TAG";
  for (const std::string& field : {title, artist, album}) tag += field + std::string(30 - field.size(), '\0');
  tag += "2026" + std::string(29, '\0') + static_cast<char>(number) + '\x0d';
  return tag;
}

// An ID3v2.4 tag of the texts given (title, artist, album, track number), in UTF-8.
std::string Id3v2(const std::string& title, const std::string& artist, const std::string& album, int number) {
  std::string frames;
  for (const auto& [id, text] : {std::pair<std::string, std::string>{"TIT2", title}, {"TPE1", artist}, {"TALB", album},
                                 {"TRCK", number != 0 ? std::to_string(number) : ""}}) {
    if (text.empty()) continue;
    const std::size_t size = text.size() + 1;
    frames += id;
    for (const int shift : {21, 14, 7, 0}) frames += static_cast<char>(size >> shift & 0x7F);
    frames += std::string(2, '\0') + '\x03' + text;
  }
  std::string tag = "ID3\x04" + std::string(2, '\0');
  for (const int shift : {21, 14, 7, 0}) tag += static_cast<char>(frames.size() >> shift & 0x7F);
  return tag + frames;
}

// A FLAC file of a tone of `seconds` (44.1 kHz stereo) whose Vorbis comments name the song.
bool WriteFlac(const fs::path& path, int seconds, const std::string& title, const std::string& artist,
               const std::string& album) {
  constexpr uint32_t kRate = 44100;
  const uint32_t frames = kRate * static_cast<uint32_t>(seconds);
  FLAC__StreamMetadata* tags = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  for (const auto& [name, value] : {std::pair<const char*, std::string>{"TITLE", title}, {"ARTIST", artist},
                                    {"ALBUM", album}}) {
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value.c_str());
    FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, false);
  }
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, kRate);
  FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
  FLAC__stream_encoder_set_metadata(encoder, &tags, 1);
  bool ok =
      FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  std::vector<FLAC__int32> samples(2 * kRate);
  for (uint32_t done = 0; ok && done < frames; done += kRate) {
    for (uint32_t i = 0; i < kRate; ++i)
      samples[2 * i] = samples[2 * i + 1] = static_cast<FLAC__int32>(8000 * std::sin(2 * M_PI * 440 * i / kRate));
    ok = FLAC__stream_encoder_process_interleaved(encoder, samples.data(), kRate);
  }
  ok = FLAC__stream_encoder_finish(encoder) && ok;
  FLAC__stream_encoder_delete(encoder);
  FLAC__metadata_object_delete(tags);
  return ok;
}

// The MPEG frames of a tone of `hz` for `seconds` (44.1 kHz stereo), encoded by LAME at `kbps` constant
// bitrate, without tags.
std::string Mp3Tone(double hz, int seconds, int kbps) {
  constexpr int kRate = 44100;
  lame_global_flags* lame = lame_init();
  lame_set_in_samplerate(lame, kRate);
  lame_set_num_channels(lame, 2);
  lame_set_VBR(lame, vbr_off);
  lame_set_brate(lame, kbps);
  lame_set_bWriteVbrTag(lame, 0);
  std::string mp3;
  if (lame_init_params(lame) == 0) {
    const int frames = kRate * seconds;
    std::vector<short> pcm(2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<short>(8000 * std::sin(2 * M_PI * hz * i / kRate));
    std::vector<unsigned char> out(static_cast<std::size_t>(frames) * 5 / 4 + 7200);
    int made = lame_encode_buffer_interleaved(lame, pcm.data(), frames, out.data(), static_cast<int>(out.size()));
    if (made > 0) mp3.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(made));
    made = lame_encode_flush(lame, out.data(), static_cast<int>(out.size()));
    if (made > 0) mp3.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(made));
  }
  lame_close(lame);
  return mp3;
}

// The MPEG frames of an MP3, without its ID3v2 tag in front and its ID3v1 tag at the end.
std::string Untagged(std::string mp3) {
  if (mp3.size() >= 10 && mp3.compare(0, 3, "ID3") == 0) {
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<unsigned char>(mp3[i]) & 0x7F);
    mp3.erase(0, std::min(mp3.size(), 10 + size));
  }
  if (mp3.size() >= 128 && mp3.compare(mp3.size() - 128, 3, "TAG") == 0) mp3.resize(mp3.size() - 128);
  return mp3;
}

struct DroppedOn {
  const char* kind;
  std::string model;
  std::string tracks;  // the folder the songs are dropped on
};
void PrintTo(const DroppedOn& player, std::ostream* out) { *out << player.kind; }

class TransferDataHostTest : public manager_test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    Install();
    const char* bin = std::getenv("FERROW_TEST_BIN");
    build_ = bin != nullptr ? bin : ".";
    host_ = build_ / "tools" / "ferrow-shell" / "ferrow-shell";
    InstallLauncher();
    // A player that keeps its state does so here.
    setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    // A real MP3 whose tag names the song.
    song_ = root_ / "music" / "song.mp3";
    fs::create_directories(song_.parent_path());
    frames_ = Untagged(ReadText(build_ / "manager" / "demo" / "one.mp3"));
    WriteText(song_, frames_ + Id3v1("Song", "Bo", "Second", 3));
  }
  void TearDown() override {
    unsetenv("FERROW_ORU_EMULATOR");
    unsetenv("XDG_DATA_HOME");
    ManagerFixture::TearDown();
  }

  // Serves the players of `json` and connects the first.
  void Serve(const std::string& json) {
    WriteText(root_ / "players.json", json);
    setenv("FERROW_ORU_EMULATOR", (root_ / "players.json").c_str(), 1);
    manager_ = &StartServing();
    Request({"OpenDevice", "0"});
  }
  // A mass-storage player of model `model` on a new formatted disk image of `size`.
  std::string MassStoragePlayer(const std::string& model, const std::string& size = "128M") {
    const std::string image = (root_ / "disk.img").string();
    const std::string mscvol = (build_ / "tools" / "mscvol" / "mscvol").string();
    EXPECT_EQ(test_tools::RunTool({mscvol, image, "create", size}).status, 0);
    EXPECT_EQ(test_tools::RunTool({mscvol, image, "format"}).status, 0);
    return R"({ "players": [ { "path": "emu:m", "product_id": "0x5210", "image": ")" + image +
           R"(", "device_info": "name=Oru )" + model + R"(\nserial=EMU0001\ncapabilities=;music;\n" } ] })";
  }
  // One request through the request tool, which must succeed; what it printed.
  std::string Request(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--edition", "pemmetcb"};
    all.insert(all.end(), args.begin(), args.end());
    const auto [code, out] = RunRequestTool(all);
    EXPECT_EQ(code, 0) << args[0] << ": " << out;
    return out;
  }
  // Ends the Manager as a user does.
  void Stop() {
    manager_->Signal(SIGTERM);
    EXPECT_TRUE(manager_->Wait().has_value());
  }
  // Stops the Manager and starts it again on the same players, connected.
  void Restart() {
    Stop();
    manager_ = &StartServing();
    Request({"OpenDevice", "0"});
  }

  using Run = std::pair<std::optional<int>, std::string>;
  // Runs the host for the model with the arguments to its end, its boxes answered by default: its exit
  // code and output.
  Run Host(const std::string& model, std::vector<std::string> args) {
    WriteText(root_ / "answers", "");
    args.insert(args.begin(), {"--model", model, "--script", (root_ / "answers").string()});
    manager_test::ManagerProcess& run = StartProgram(host_, args);
    const std::optional<int> code = run.Wait();
    last_err_ = run.Err();
    return {code, run.Out()};
  }
  // Drops the file (the song by default) on the folder and waits for its transfer: the transfer log's line of
  // the file.
  std::string DropLine(const std::string& model, const std::string& folder, const fs::path& file) {
    const fs::path log = WorkingFolder() / "reports" / "_txlog.txt";
    fs::remove(log);
    const auto [code, out] = Host(model, {"drop", folder, file.string()});
    EXPECT_EQ(code, 0) << out << last_err_;
    const std::string text = ReadText(log);
    const std::size_t line = text.find("File is audio");
    if (line == std::string::npos) return text;
    return text.substr(line, text.find_first_of("\r\n", line) - line);
  }
  // The outcome of a file's line: "complete.", "already exists...skipped." or the whole line.
  static std::string Outcome(const std::string& line) {
    for (const std::string outcome : {"...complete.", "...already exists...skipped."}) {
      if (line.ends_with(outcome)) return outcome.substr(3);
    }
    return line;
  }
  // The outcome of the file's drop.
  std::string Drop(const std::string& model, const std::string& folder, const fs::path& file = {}) {
    return Outcome(DropLine(model, folder, file.empty() ? song_ : file));
  }
  // The audio line of `file` in a transfer log: the line after the one that names it (empty when none).
  static std::string FileLine(const std::string& log, const fs::path& file) {
    const std::size_t named = log.find("File: " + file.string() + ".");
    const std::size_t at = named == std::string::npos ? named : log.find("File is audio", named);
    return at == std::string::npos ? std::string() : log.substr(at, log.find_first_of("\r\n", at) - at);
  }
  // Drops the files in one drop: each one's outcome, in their order.
  std::vector<std::string> DropAll(const std::string& model, const std::string& folder,
                                   const std::vector<fs::path>& files) {
    const fs::path log = WorkingFolder() / "reports" / "_txlog.txt";
    fs::remove(log);
    std::vector<std::string> args = {"drop", folder};
    for (const fs::path& file : files) args.push_back(file.string());
    const auto [code, out] = Host(model, args);
    EXPECT_EQ(code, 0) << out << last_err_;
    const std::string text = ReadText(log);
    std::vector<std::string> outcomes;
    for (const fs::path& file : files) outcomes.push_back(Outcome(FileLine(text, file)));
    return outcomes;
  }
  // The rows a listing shows (its header line left out).
  static std::vector<std::string> Rows(const std::string& listing) {
    std::vector<std::string> rows;
    std::size_t at = listing.find('\n');
    while (at != std::string::npos && at + 1 < listing.size()) {
      const std::size_t end = listing.find('\n', at + 1);
      rows.push_back(listing.substr(at + 1, end - at - 1));
      at = end;
    }
    return rows;
  }

  // What a two-song drop says when the Manager is stopped once it holds the first request of `held_code`
  // (logged as `held_name`): the drop's exit code, its words, the requests the Manager served, and the
  // words the drop gives for a stopped Manager.
  struct StoppedDrop {
    std::optional<int> code;
    std::string said;
    std::string requests;
    std::string silence;
  };
  StoppedDrop DropWhileTheManagerStops(const std::string& other_song, const std::string& held_code,
                                       const std::string& held_name) {
    const fs::path other = root_ / "music" / "other.mp3";
    WriteText(other, other_song);
    const fs::path release = root_ / "release";
    const fs::path requests = root_ / "requests";
    UseFixture(R"({"model": "Dovev", "device_id": "DEV-1", "total_capacity": 40960000, "total_free": 20480000,
      "launcher_suffix": "km",
      "capabilities": {"HasTrackDatabase": 1, "HasAudioTracks": 1},
      "manager_test": {"extended_wait": {")" + held_code + R"(": 600000}, "hold_until": ")" + release.string() +
               R"(", "request_log": ")" + requests.string() + R"("}})");
    manager_ = &StartServing();
    WriteText(root_ / "answers", "");
    manager_test::ManagerProcess& run = StartProgram(
        host_, {"--model", "Dovev", "--script", (root_ / "answers").string(), "drop", "/Audio Tracks", song_.string(),
                other.string()});
    EXPECT_TRUE(manager_test::WaitUntil([&] {
      return (fs::exists(requests) && ReadText(requests).find(held_name) != std::string::npos) || !run.Running();
    })) << run.Err();
    manager_->Signal(SIGSTOP);
    const std::string pid = std::to_string(manager_->Pid());
    StoppedDrop drop;
    drop.silence = "Pemmet Manager (pid " + pid + ") does not answer: it is stopped (resume it with fg on its "
                   "terminal, or kill -CONT " + pid + ")";
    drop.code = run.Wait(120s);
    manager_->Signal(SIGCONT);
    WriteText(release, "");
    drop.said = run.Out() + run.Err();
    drop.requests = ReadText(requests);
    return drop;
  }

  fs::path build_;
  fs::path host_;
  fs::path song_;
  std::string frames_;  // the MPEG frames of the song
  std::string last_err_;
  manager_test::ManagerProcess* manager_ = nullptr;
};

// The Last Transfer folder shows the song that was sent, with the tags the player keeps, on every kind of
// player: the catalogue and mass-storage players find a track only with its generation.
TEST_F(TransferDataHostTest, TheLastTransferFolderListsTheSentSongOnEveryKindOfPlayer) {
  const DroppedOn players[] = {{"flash", "Dovev", "/Audio Tracks"},
                               {"catalogue", "Zezuv", "/Audio Tracks"},
                               {"mass storage", "Dazazi", "/Audio Tracks"}};
  for (const DroppedOn& player : players) {
    SCOPED_TRACE(player.kind);
    if (player.model == "Dovev") {
      SetDword("Zev_AlwaysLib", 1);  // the track database, whose root has the Last Transfer folder
      Serve(R"({ "players": [ { "path": "emu:1", "name": "Oru Dovev" } ] })");
    } else if (player.model == "Zezuv") {
      DeleteValue("Zev_AlwaysLib");
      Serve(R"({ "players": [ { "path": "emu:1", "product_id": "0x5220", "name": "Oru Zezuv" } ] })");
    } else {
      Serve(MassStoragePlayer(player.model));
    }
    EXPECT_EQ(Drop(player.model, player.tracks), "complete.");
    const auto [listed, tracks] = Host(player.model, {"ls", player.tracks});
    ASSERT_EQ(listed, 0) << last_err_;
    std::string sent;
    for (const std::string& row : Rows(tracks)) {
      if (row.find("Bo - Second - ") != std::string::npos) sent = row;
    }
    ASSERT_FALSE(sent.empty()) << tracks;
    const auto [code, last] = Host(player.model, {"ls", "/Last Transfer"});
    EXPECT_EQ(code, 0) << last_err_;
    EXPECT_EQ(Rows(last), std::vector<std::string>{sent}) << last;
    const auto [rooted, root] = Host(player.model, {"ls", "/"});
    EXPECT_NE(root.find("\nLast Transfer\t1\t"), std::string::npos) << root;
    Stop();
  }
}

// The Last Transfer folder of the mass-storage player, whose ids carry a generation: a track deleted since
// is left out and an id stored twice is listed once, and the root counts what the folder lists.
TEST_F(TransferDataHostTest, TheLastTransferListsEachTrackStillOnThePlayerOnce) {
  Serve(MassStoragePlayer("Dazazi"));
  std::vector<std::string> args = {"drop", "/Audio Tracks"};
  for (const char* title : {"One", "Two", "Three"}) {
    const fs::path file = song_.parent_path() / (std::string(title) + ".mp3");
    WriteText(file, Id3v2(title, "Bo", "Second", 0) + frames_);
    args.push_back(file.string());
  }
  const auto [dropped, out] = Host("Dazazi", args);
  ASSERT_EQ(dropped, 0) << out << last_err_;
  const auto listed = [this](const std::string& folder) {
    const auto [code, listing] = Host("Dazazi", {"ls", folder});
    EXPECT_EQ(code, 0) << last_err_;
    return listing;
  };
  ASSERT_EQ(Rows(listed("/Last Transfer")).size(), 3u);
  // The stored values: the ids' first words, and the whole ids.
  std::string words, ids;
  const auto values = store_->List(edition_.RegistryRoot);
  ASSERT_TRUE(values.has_value());
  for (const auto& [name, value] : *values) {
    if (name.starts_with("Zev_Tx_LastTransferIds")) {
      ids = name;
    } else if (name.starts_with("Zev_Tx_LastTransfer")) {
      words = name;
    }
  }
  ASSERT_FALSE(words.empty() || ids.empty());
  std::vector<uint8_t> word_bytes = store_->Read(edition_.RegistryRoot, words).value.bytes;
  std::vector<uint8_t> id_bytes = store_->Read(edition_.RegistryRoot, ids).value.bytes;
  ASSERT_EQ(id_bytes.size(), 3u * 16);
  // The track "Three" is deleted; the first stored is stored three times more.
  std::string three;
  for (std::size_t at = 0; at < id_bytes.size(); at += 16) {
    std::string id;
    for (std::size_t word = at; word < at + 16; word += 4) {
      const uint32_t value = id_bytes[word] | id_bytes[word + 1] << 8 | id_bytes[word + 2] << 16 |
                             static_cast<uint32_t>(id_bytes[word + 3]) << 24;
      id += std::to_string(static_cast<int32_t>(value)) + ",";
    }
    if (Request({"GetTrackTitle", id}).find("text: Three\n") != std::string::npos) three = id;
  }
  ASSERT_FALSE(three.empty());
  EXPECT_NE(Request({"DeleteTrack", three}).find("result: 0"), std::string::npos) << three;
  for (int copy = 0; copy < 3; ++copy) {
    word_bytes.insert(word_bytes.end(), word_bytes.begin(), word_bytes.begin() + 4);
    id_bytes.insert(id_bytes.end(), id_bytes.begin(), id_bytes.begin() + 16);
  }
  store_->Write(edition_.RegistryRoot, ids, compat::SettingValue::MakeBinary(id_bytes));
  store_->Write(edition_.RegistryRoot, words, compat::SettingValue::MakeBinary(word_bytes));

  const std::vector<std::string> rows = Rows(listed("/Last Transfer"));
  ASSERT_EQ(rows.size(), 2u) << listed("/Last Transfer");
  EXPECT_NE(rows[0].find("Bo - Second - 00 - One"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("Bo - Second - 00 - Two"), std::string::npos) << rows[1];
  const std::string root = listed("/");
  EXPECT_NE(root.find("\nLast Transfer\t2\t"), std::string::npos) << root;
}

// A player of each kind, served with what it keeps across restarts of the Manager, and the folder songs
// are dropped on.
class DuplicateDropTest : public TransferDataHostTest, public ::testing::WithParamInterface<DroppedOn> {
 protected:
  void ServePlayer() {
    const DroppedOn& player = GetParam();
    if (player.model == "Dovev") {
      Serve(R"({ "keep_state": "flash-player", "players": [ { "path": "emu:1", "name": "Oru Dovev" } ] })");
    } else if (player.model == "Zezuv") {
      Serve(R"({ "keep_state": "catalogue-player", "players": [ { "path": "emu:1", "product_id": "0x5220",
        "name": "Oru Zezuv" } ] })");
    } else {
      Serve(MassStoragePlayer(player.model));
    }
  }
};

// What the player holds is skipped and what it lacks is sent, as the player keeps its tracks: the flash
// player keeps no track number and 63 bytes of a title, and names an untagged file's track by its file name.
// Two takes of one song under two numbers are both sent (the flash player tells them apart by their
// durations), an untagged file and a long title once; and all of them are skipped after a reconnect and
// after a restart of the Manager.
TEST_P(DuplicateDropTest, WhatThePlayerHoldsIsSkippedAndWhatItLacksIsSent) {
  const DroppedOn& player = GetParam();
  const fs::path music = song_.parent_path();
  const fs::path take = music / "song-take-5.mp3", untagged = music / "untagged.mp3", long_title = music / "long.mp3";
  // The song as track 5, a take of half its length.
  WriteText(take, Id3v2("Song", "Bo", "Second", 5) + frames_.substr(0, frames_.size() / 2));
  WriteText(untagged, frames_);
  const std::string title = std::string(40, 'L') + " and so on, past the sixty-third byte";
  WriteText(long_title, Id3v2(title, "Bo", "Second", 4) + frames_);
  ServePlayer();
  const std::string sent = "complete.", skipped = "already exists...skipped.";
  const std::vector<std::pair<fs::path, std::string>> first = {
      {song_, sent},   {take, sent},        {song_, skipped},     {untagged, sent},
      {untagged, skipped}, {long_title, sent}, {long_title, skipped}};
  for (const auto& [file, outcome] : first) {
    EXPECT_EQ(Drop(player.model, player.tracks, file), outcome) << file.filename();
  }
  for (const char* when : {"after a reconnect", "after a restart"}) {
    SCOPED_TRACE(when);
    if (std::string_view(when) == "after a reconnect") {
      Request({"CloseDevice"});
      Request({"OpenDevice", "0"});
    } else {
      Restart();
    }
    for (const fs::path& file : {song_, take, untagged, long_title}) {
      EXPECT_EQ(Drop(player.model, player.tracks, file), skipped) << file.filename();
    }
  }
  const auto [code, listing] = Host(player.model, {"ls", player.tracks});
  EXPECT_EQ(code, 0) << last_err_;
  EXPECT_EQ(Rows(listing).size(), 4u) << listing;
  Stop();
}

// Pairs of two recordings (each of another tone) that agree in some of what the player keeps: each one is
// sent, since one mark both keep tells them apart (a duration, or a size the player keeps of a file whose
// tag or bitrate differs); each is skipped when it is dropped again, also after a reconnect and after a
// restart of the Manager.
TEST_P(DuplicateDropTest, TwoRecordingsAreOneTrackOnlyWhenEveryMarkThePlayerKeepsAgrees) {
  const DroppedOn& player = GetParam();
  const fs::path music = song_.parent_path();
  struct Recording {
    fs::path file;
    std::string tag;  // empty: untagged
    double hz;
    int seconds, kbps;
  };
  const std::string long_title = std::string(64, 'L');
  const std::string tagged_twice_one("Song\0One", 8), tagged_twice_two("Song\0Two", 8);
  const std::pair<Recording, Recording> pairs[] = {
      // A second disc: the same texts and number, 3 s and 5 s.
      {{music / "disc1.mp3", Id3v2("Song", "Bo", "Second", 1), 440, 3, 128},
       {music / "disc2.mp3", Id3v2("Song", "Bo", "Second", 1), 660, 5, 128}},
      // The same texts under two numbers, 4 s each, at 128 and 192 kbit/s.
      {{music / "number1.mp3", Id3v2("Air", "Bo", "Second", 1), 440, 4, 128},
       {music / "number2.mp3", Id3v2("Air", "Bo", "Second", 2), 660, 4, 192}},
      // Titles equal in their first 64 bytes, 3 s each.
      {{music / "long1.mp3", Id3v2(long_title + " one", "Bo", "Second", 3), 440, 3, 128},
       {music / "long2.mp3", Id3v2(long_title + " and two", "Bo", "Second", 3), 660, 3, 128}},
      // Untagged, one file name in two folders, 3 s each, at 128 and 160 kbit/s.
      {{music / "one" / "take.mp3", "", 440, 3, 128}, {music / "two" / "take.mp3", "", 660, 3, 160}},
      // ID3v2.4 titles of two strings each, the first one the same, 3 s each, at 128 and 160 kbit/s.
      {{music / "twice1.mp3", Id3v2(tagged_twice_one, "Bo", "Second", 0), 440, 3, 128},
       {music / "twice2.mp3", Id3v2(tagged_twice_two, "Bo", "Second", 0), 660, 3, 160}},
      // Artists that differ only in case (a catalogue player keeps one spelling for both), 3 s each, at 128
      // and 160 kbit/s.
      {{music / "case1.mp3", Id3v2("Tide", "Ann Bee", "Road", 2), 440, 3, 128},
       {music / "case2.mp3", Id3v2("Tide", "ANN BEE", "Road", 2), 660, 3, 160}},
  };
  std::vector<fs::path> files;
  for (const auto& [first, second] : pairs) {
    for (const Recording& recording : {first, second}) {
      fs::create_directories(recording.file.parent_path());
      const std::string frames = Mp3Tone(recording.hz, recording.seconds, recording.kbps);
      ASSERT_FALSE(frames.empty());
      WriteText(recording.file, recording.tag + frames);
      files.push_back(recording.file);
    }
  }
  ServePlayer();
  const std::string sent = "complete.", skipped = "already exists...skipped.";
  EXPECT_EQ(DropAll(player.model, player.tracks, files), std::vector<std::string>(files.size(), sent));
  for (const char* when : {"dropped again", "after a reconnect", "after a restart"}) {
    SCOPED_TRACE(when);
    if (std::string_view(when) == "after a reconnect") {
      Request({"CloseDevice"});
      Request({"OpenDevice", "0"});
    } else if (std::string_view(when) == "after a restart") {
      Restart();
    }
    EXPECT_EQ(DropAll(player.model, player.tracks, files), std::vector<std::string>(files.size(), skipped));
  }
  const auto [code, listing] = Host(player.model, {"ls", player.tracks});
  EXPECT_EQ(code, 0) << last_err_;
  EXPECT_EQ(Rows(listing).size(), files.size()) << listing;
  Stop();
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfPlayer, DuplicateDropTest,
                         ::testing::Values(DroppedOn{"flash", "Dovev", "/Internal Memory"},
                                           DroppedOn{"catalogue", "Zezuv", "/Audio Tracks"},
                                           DroppedOn{"mass storage", "Dazazi", "/Audio Tracks"}),
                         [](const ::testing::TestParamInfo<DroppedOn>& info) { return info.param.model; });

// A mass-storage player filled song by song, each a drop of one file of about 6 MB: each song is sent while
// the free figure has room for it, and the first the player has no room for is refused before it is sent,
// with the "Memory is full." box alone (no failure with a bare code, and no question about files that do
// not exist), while the free figure is short of the song or within the margin a player keeps per file.
TEST_F(TransferDataHostTest, AFullMassStoragePlayerRefusesTheSongItHasNoRoomForBeforeSendingIt) {
  Serve(MassStoragePlayer("Dazazi"));
  const std::string tone = Mp3Tone(440, 10, 320);
  ASSERT_FALSE(tone.empty());
  std::string frames;
  while (frames.size() < 6'000'000) frames += tone;
  // A number the request tool printed ("result: N").
  const auto result = [this](const std::vector<std::string>& args) {
    const std::string out = Request(args);
    const std::size_t at = out.find("result: ");
    return at == std::string::npos ? -1LL : std::stoll(out.substr(at + 8));
  };
  const fs::path log = WorkingFolder() / "reports" / "_txlog.txt";
  int sent = 0;
  for (int song = 0;; ++song) {
    ASSERT_LT(song, 30) << "the player never filled";
    SCOPED_TRACE("song " + std::to_string(song));
    const fs::path file = song_.parent_path() / ("big" + std::to_string(song) + ".mp3");
    WriteText(file, Id3v2("Big " + std::to_string(song), "Bo", "Full", 0) + frames);
    const long long free_kb = result({"GetTotalFree"});
    const long long tracks = result({"GetSegmentItemCount", "0,0,0,0"});
    const auto size_kb = static_cast<long long>(fs::file_size(file) / 1024);
    fs::remove(log);
    const auto [code, out] = Host("Dazazi", {"drop", "/Audio Tracks", file.string()});
    const std::string said = out + last_err_;
    EXPECT_EQ(said.find("Would you like"), std::string::npos) << said;
    EXPECT_EQ(said.find("Could not send file"), std::string::npos) << said;
    const std::string line = FileLine(ReadText(log), file);
    if (Outcome(line) == "complete.") {
      EXPECT_EQ(code, 0) << said;
      EXPECT_GE(free_kb, size_kb);
      ++sent;
      continue;
    }
    ASSERT_TRUE(line.ends_with("...memory is full.")) << "free " << free_kb << " KB: " << line << "\n" << said;
    EXPECT_LT(free_kb, size_kb + size_kb / 8);
    EXPECT_NE(said.find("Memory is full."), std::string::npos) << said;
    EXPECT_EQ(result({"GetTotalFree"}), free_kb);
    EXPECT_EQ(result({"GetSegmentItemCount", "0,0,0,0"}), tracks);
    break;
  }
  EXPECT_GE(sent, 2);
}

// With conversion on, FLAC files the player already holds are skipped without being converted again: the
// second drop's lines tell no conversion.
TEST_F(TransferDataHostTest, FlacFilesThePlayerHoldsAreNotConvertedAgain) {
  store_->Write(edition_.SharedRegistryRoot, kFlacLibraryValue, compat::SettingValue::MakeText(kFlacLibraryFile));
  SetDword("Xc2_On", 1);
  const fs::path music = song_.parent_path();
  std::vector<std::string> files;
  for (const auto& [name, seconds] : {std::pair{"tune", 3}, std::pair{"air", 2}}) {
    const fs::path flac = music / (std::string(name) + ".flac");
    ASSERT_TRUE(WriteFlac(flac, seconds, name, "Cy", "Third"));
    files.push_back(flac.string());
  }
  Serve(R"({ "keep_state": "flash-player", "players": [ { "path": "emu:1", "name": "Oru Dovev" } ] })");
  const fs::path log = WorkingFolder() / "reports" / "_txlog.txt";
  for (const char* round : {"first", "again"}) {
    SCOPED_TRACE(round);
    fs::remove(log);
    std::vector<std::string> args = {"drop", "/Internal Memory"};
    args.insert(args.end(), files.begin(), files.end());
    const auto [code, out] = Host("Dovev", args);
    EXPECT_EQ(code, 0) << out << last_err_;
    const std::string text = ReadText(log);
    const bool again = std::string_view(round) == "again";
    for (const std::string& file : files) {
      const std::string line = FileLine(text, file);
      ASSERT_FALSE(line.empty()) << text;
      EXPECT_EQ(line.find("Vornish") != std::string::npos, !again) << line;
      EXPECT_TRUE(line.ends_with(again ? "already exists...skipped." : "complete.")) << line;
    }
  }
}

// A catalogue player's playlist renamed after another process added to it keeps the added entry, also
// as a new Manager reads it from the player.
TEST_F(TransferDataHostTest, APlaylistRenamedAfterAnotherProcessAddedToItKeepsTheEntry) {
  // A catalogue player's fids are multiples of 16.
  Serve(R"({ "keep_state": "catalogue-player", "players": [ { "path": "emu:1", "product_id": "0x5220",
    "name": "Oru Zezuv", "files": [
      { "storage": 0, "fid": 16, "generation": 1, "codec": "mp3", "name": "one.mp3", "title": "One", "artist": "Ann",
        "source": "First", "size": 4000 },
      { "storage": 0, "fid": 32, "generation": 1, "codec": "mp3", "name": "two.mp3", "title": "Two", "artist": "Ann",
        "source": "First", "size": 4000 },
      { "storage": 0, "fid": 48, "generation": 1, "type": "playlist", "name": "Mix", "title": "Mix",
        "playlist": [[16, 1]] } ] } ] })");
  const auto [listed, before] = Host("Zezuv", {"ls", "/Playlists/Mix"});
  ASSERT_EQ(listed, 0) << last_err_;
  ASSERT_EQ(Rows(before).size(), 1u) << before;
  // The playlist's id as the Manager lists it ("id: 48,G,0,0,").
  const std::string first = Request({"FirstPlaylist"});
  const std::size_t at = first.find("id: ");
  ASSERT_NE(at, std::string::npos) << first;
  const std::string mix = first.substr(at + 4, first.find('\n', at) - at - 4);
  // Another process adds a track to the playlist, then a third renames it.
  const auto [added, told] = Host("Zezuv", {"drag", "/Audio Tracks", "Ann - First - 00 - Two", "/Playlists/Mix"});
  ASSERT_EQ(added, 0) << told << last_err_;
  EXPECT_NE(Request({"RenamePlaylist", mix, "Mix Two"}).find("result: 0"), std::string::npos);
  for (const char* when : {"after the rename", "after a restart"}) {
    SCOPED_TRACE(when);
    const auto [code, after] = Host("Zezuv", {"ls", "/Playlists/Mix Two"});
    EXPECT_EQ(code, 0) << last_err_;
    const std::vector<std::string> rows = Rows(after);
    ASSERT_EQ(rows.size(), 2u) << after;
    EXPECT_NE(rows[0].find("Ann - First - 00 - One"), std::string::npos) << after;
    EXPECT_NE(rows[1].find("Ann - First - 00 - Two"), std::string::npos) << after;
    Restart();
  }
}

// A flash player with tracks on both storages, listed by ferrow-shell processes at once, two on Internal
// Memory and one on the Memory Card, beside nothing and then beside a drop on the card: every listing that
// ends with success shows its own storage's rows, all of them, and every dropped song lands on the card.
TEST_F(TransferDataHostTest, ListingsOfBothStoragesAndADropOnTheCardEachKeepTheirStorage) {
  constexpr int kTracks = 40;
  // The names of a storage's files: I00.mp3 ... on Internal Memory, C00.mp3 ... on the card.
  const auto names = [](char prefix) {
    std::vector<std::string> all;
    for (int n = 0; n < kTracks; ++n) all.push_back(prefix + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".mp3");
    return all;
  };
  std::string files;
  for (int storage = 0; storage < 2; ++storage) {
    const std::vector<std::string> of = names(storage == 0 ? 'I' : 'C');
    for (int n = 0; n < kTracks; ++n) {
      // The card's fids carry its number from bit 14 on, as the flash players' do.
      files += (files.empty() ? "" : ",\n") + std::string(R"({ "storage": )") + std::to_string(storage) +
               R"(, "fid": )" + std::to_string((storage << 14) + 16 * (n + 1)) + R"(, "generation": 1, "name": ")" +
               of[static_cast<std::size_t>(n)] + R"(", "title": ")" + of[static_cast<std::size_t>(n)].substr(0, 3) +
               R"(", "artist": "Ann", "size": 4000 })";
    }
  }
  Serve(R"({ "players": [ { "path": "emu:1", "name": "Oru Dovev", "files": [ )" + files + " ] } ] }");
  // The name column of each row of a listing (after the row's number).
  const auto listed = [](const std::string& listing) {
    std::vector<std::string> rows = Rows(listing);
    for (std::string& row : rows) {
      const std::size_t name = row.find('\t') + 1;
      row = row.substr(name, row.find('\t', name) - name);
    }
    return rows;
  };
  // Listings of `folder` run one after another while `more` says so; each one that ends with success must
  // show `expected`, and is counted.
  std::atomic<int> good{0};
  const auto loop = [&](const std::string& folder, const std::vector<std::string>& expected,
                        const std::function<bool(int)>& more) {
    for (int n = 0; more(n); ++n) {
      const test_tools::ToolRun run = test_tools::RunTool({host_.string(), "--model", "Dovev", "ls", folder});
      if (run.status != 0) continue;  // a listing may fail, saying why; one that succeeds is whole
      EXPECT_EQ(listed(run.out), expected) << folder << ", listing " << n << ":\n" << run.out;
      ++good;
    }
  };
  const std::vector<std::string> inner = names('I'), card = names('C');
  {
    SCOPED_TRACE("beside nothing");
    std::vector<std::thread> loops;
    for (const char* folder : {"/Internal Memory", "/Internal Memory", "/Memory Card"}) {
      const std::vector<std::string>& rows = std::string_view(folder) == "/Memory Card" ? card : inner;
      loops.emplace_back([&, folder] { loop(folder, rows, [](int n) { return n < 6; }); });
    }
    for (std::thread& t : loops) t.join();
    EXPECT_GT(good.load(), 0);
    std::printf("%d listings of 18 beside nothing ended with success\n", good.load());
  }
  {
    SCOPED_TRACE("beside a drop on the card");
    std::vector<fs::path> dropped;
    std::vector<std::string> card_after = card;
    for (int n = 0; n < 8; ++n) {
      dropped.push_back(song_.parent_path() / ("card" + std::to_string(n) + ".mp3"));
      WriteText(dropped.back(), Id3v2("Card song " + std::to_string(n), "Bo", "Dropped", n + 1) + frames_);
      card_after.push_back(dropped.back().filename().string());
    }
    std::atomic<bool> dropping{true};
    good = 0;
    std::vector<std::thread> loops;
    for (int i = 0; i < 3; ++i) {
      // Each loop lists at least twice, and on while the drop runs.
      loops.emplace_back([&] { loop("/Internal Memory", inner, [&](int n) { return n < 2 || dropping; }); });
    }
    const std::vector<std::string> outcomes = DropAll("Dovev", "/Memory Card", dropped);
    dropping = false;
    for (std::thread& t : loops) t.join();
    EXPECT_EQ(outcomes, std::vector<std::string>(dropped.size(), "complete."));
    EXPECT_GT(good.load(), 0);
    std::printf("%d listings beside the drop ended with success\n", good.load());
    const auto [inner_code, inner_listing] = Host("Dovev", {"ls", "/Internal Memory"});
    EXPECT_EQ(inner_code, 0) << last_err_;
    EXPECT_EQ(listed(inner_listing), inner) << "a dropped song landed on Internal Memory";
    const auto [card_code, card_listing] = Host("Dovev", {"ls", "/Memory Card"});
    EXPECT_EQ(card_code, 0) << last_err_;
    EXPECT_EQ(listed(card_listing), card_after);
  }
}

// The flash player keeps its data files on Internal Memory: one dropped on the card goes there, and its line
// says so; one dropped on Internal Memory goes there unremarked. Each listing shows them where they are.
TEST_F(TransferDataHostTest, ADataFileDroppedOnTheCardSaysWhereItWent) {
  Serve(R"({ "players": [ { "path": "emu:1", "name": "Oru Dovev", "files": [] } ] })");
  const fs::path log = WorkingFolder() / "reports" / "_txlog.txt";
  // The data line of the file's drop on `folder`.
  const auto drop = [&](const std::string& folder, const std::string& name) {
    const fs::path file = song_.parent_path() / name;
    WriteText(file, "notes of " + name);
    fs::remove(log);
    const auto [code, out] = Host("Dovev", {"drop", folder, file.string()});
    EXPECT_EQ(code, 0) << out << last_err_;
    const std::string text = ReadText(log);
    const std::size_t at = text.find("File is data");
    return at == std::string::npos ? text : text.substr(at, text.find_first_of("\r\n", at) - at);
  };
  EXPECT_EQ(drop("/Memory Card", "card.txt"),
            "File is data...goes to Internal Memory (the player keeps data files there)...starting transfer...complete.");
  EXPECT_EQ(drop("/Internal Memory", "inner.txt"), "File is data...starting transfer...complete.");
  const auto [inner_code, inner] = Host("Dovev", {"ls", "/Internal Memory"});
  EXPECT_EQ(inner_code, 0) << last_err_;
  EXPECT_NE(inner.find("card.txt"), std::string::npos) << inner;
  EXPECT_NE(inner.find("inner.txt"), std::string::npos) << inner;
  const auto [card_code, card] = Host("Dovev", {"ls", "/Memory Card"});
  EXPECT_EQ(card_code, 0) << last_err_;
  EXPECT_EQ(card.find(".txt"), std::string::npos) << card;
}

// A drop of two songs while the Manager stops or ends: the player holds the write of one song (the first
// or the second) until the test lets it go. Stopped there, the drop names the Manager as the start of a run
// does (its process and how to resume it) and goes on once it is resumed. Killed there, the counts say what
// was sent and what was not because the Manager ended, no question is asked and no failure shows a code
// of 0, and the outcome says that the run broke off.
TEST_F(TransferDataHostTest, AManagerThatStopsOrEndsDuringADropIsToldAsItIs) {
  const fs::path other = root_ / "music" / "other.mp3";
  WriteText(other, Untagged(ReadText(build_ / "manager" / "demo" / "one.mp3")) + Id3v1("Other", "Bo", "Second", 4));
  const fs::path held = root_ / "held";
  const fs::path release = root_ / "release";
  const auto serve_holding = [&](int write) {
    fs::remove(held);
    fs::remove(release);
    Serve(R"({ "players": [ { "path": "emu:1", "name": "Oru Dovev", "write_hold": { "write": )" +
          std::to_string(write) + R"(, "blocks": 1, "held": ")" + held.string() + R"(", "release": ")" +
          release.string() + R"(" } } ] })");
  };
  const auto drop = [&] {
    WriteText(root_ / "answers", "");
    return &StartProgram(host_, {"--model", "Dovev", "--script", (root_ / "answers").string(), "drop",
                                 "/Internal Memory", song_.string(), other.string()});
  };

  serve_holding(1);
  manager_test::ManagerProcess* run = drop();
  ASSERT_TRUE(manager_test::WaitUntil([&] { return fs::exists(held) || !run->Running(); })) << run->Err();
  manager_->Signal(SIGSTOP);
  const std::string pid = std::to_string(manager_->Pid());
  const std::string told = "Pemmet Manager (pid " + pid + ") does not answer: it is stopped (resume it with fg on "
                           "its terminal, or kill -CONT " + pid + ").";
  EXPECT_TRUE(manager_test::WaitUntil([&] { return run->Err().find(told) != std::string::npos || !run->Running(); }))
      << run->Err();
  manager_->Signal(SIGCONT);
  WriteText(release, "");
  EXPECT_EQ(run->Wait(120s), 0) << run->Out() << run->Err();
  EXPECT_NE(run->Err().find("2 sent, 0 skipped, 0 failed, 0 playlists made\n"), std::string::npos) << run->Err();
  EXPECT_EQ(run->Out(), "");
  Stop();

  const struct {
    int write;
    const char* counts;
  } kills[] = {
      {1, "0 sent, 0 skipped, 0 failed, 0 playlists made; 2 not sent: Pemmet Manager ended during the transfer\n"},
      {2, "1 sent, 0 skipped, 0 failed, 0 playlists made; 1 not sent: Pemmet Manager ended during the transfer\n"},
  };
  for (const auto& kill : kills) {
    SCOPED_TRACE(kill.write);
    serve_holding(kill.write);
    run = drop();
    ASSERT_TRUE(manager_test::WaitUntil([&] { return fs::exists(held) || !run->Running(); })) << run->Err();
    manager_->Signal(SIGKILL);
    EXPECT_TRUE(manager_->Wait(120s).has_value());
    EXPECT_EQ(run->Wait(120s), 1);
    const std::string said = run->Out() + run->Err();
    EXPECT_NE(said.find(kill.counts), std::string::npos) << said;
    EXPECT_NE(said.find("Transfer broken off: Pemmet Manager ended."), std::string::npos) << said;
    EXPECT_NE(said.find("ferrow-shell: the transfer broke off before its end"), std::string::npos) << said;
    EXPECT_EQ(said.find("Would you like"), std::string::npos) << said;
    EXPECT_EQ(said.find("0x0"), std::string::npos) << said;
    EXPECT_EQ(said.find("Error code: 0\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("every file failed"), std::string::npos) << said;
  }
}

// A Manager stopped just as a drop starts: the Manager holds the drop's first look-up of a song (a request
// that asked its client to wait longer) until the test lets it go, and is stopped once it has it. The drop
// asks nothing, says that the transfer could not start and why, and counts both files as not sent.
TEST_F(TransferDataHostTest, AManagerStoppedAsADropStartsLeavesEveryFileCountedAsNotSent) {
  const StoppedDrop drop = DropWhileTheManagerStops(
      Untagged(ReadText(build_ / "manager" / "demo" / "one.mp3")) + Id3v1("Other", "Bo", "Second", 4), "5160",
      "IsTrackOnDevice");
  const std::string& said = drop.said;
  EXPECT_EQ(drop.code, 1);
  EXPECT_NE(said.find("Transfer could not start: " + drop.silence + "."), std::string::npos) << said;
  EXPECT_NE(said.find("0 sent, 0 skipped, 0 failed, 0 playlists made; 2 not sent: " + drop.silence + "\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("Problem encountered"), std::string::npos) << said;
  EXPECT_EQ(said.find("Transfer complete."), std::string::npos) << said;
  EXPECT_EQ(drop.requests.find("UploadTrack"), std::string::npos);
  Stop();
}

// A Manager stopped while it holds the upload of the first of two songs: that song fails (the box names
// the silence), the run breaks off at the next request, and the other song alone is counted and named as
// not sent: the counts add up to the two files.
TEST_F(TransferDataHostTest, AManagerStoppedDuringTheFirstUploadCountsEachFileOnce) {
  const StoppedDrop drop = DropWhileTheManagerStops(frames_ + Id3v1("Other", "Bo", "Second", 4), "5040", "UploadTrack");
  const std::string& said = drop.said;
  EXPECT_EQ(drop.code, 1);
  EXPECT_NE(said.find("0 sent, 0 skipped, 1 failed, 0 playlists made; 1 not sent: " + drop.silence + "\n"),
            std::string::npos)
      << said;
  // The files go in name order: other.mp3 first.
  EXPECT_NE(said.find("Could not send file:\nother.mp3\n"), std::string::npos) << said;
  EXPECT_NE(said.find("song.mp3: not sent."), std::string::npos) << said;
  EXPECT_EQ(said.find("other.mp3: not sent."), std::string::npos) << said;
  EXPECT_EQ(said.find("Transfer complete."), std::string::npos) << said;
  Stop();
}

// A folder dropped with the console's drop: the transfer asks its questions and dialogs of the person, as
// the desktop does, from the script's lines or at the terminal. The folder "Party" holds a song whose tag
// lacks its album: the tag-fill dialog's OK sends it filled; No to making the folder's playlist makes none,
// and so does Ctrl-C at that question, which reaches the host and the transfer at once: the host waits on.
TEST_F(TransferDataHostTest, AConsoleDropAsksTheTransfersQuestionsFromTheScriptOrTheTerminal) {
  const fs::path party = root_ / "music" / "Party";
  fs::create_directories(party);
  WriteText(party / "a.mp3", frames_ + Id3v1("Alpha", "Bo", "Second", 1));
  WriteText(party / "b.mp3", frames_ + Id3v1("Beta", "Bo", "", 2));
  SetDword("JB_Tx_ITagFill", 0);
  SetDword("Gen_Tx_AutoCloseDialog", 1);
  UseFixture(R"({"model": "Dovev", "device_id": "DEV-1", "total_capacity": 40960000, "total_free": 20480000,
    "launcher_suffix": "km", "capabilities": {"HasTrackDatabase": 1, "HasAudioTracks": 1, "HasPlaylists": 1}})");
  const std::string fill = "This file is missing tag fields.  Fill all fields or skip the file.";
  const std::string question = "Would you like to generate playlists out of them?";
  const fs::path log = WorkingFolder() / "reports" / "_txlog.txt";
  const auto told = [](manager_test::ManagerProcess& run, const std::string& text) {
    return manager_test::WaitUntil([&] { return run.Err().find(text) != std::string::npos || !run.Running(); }) &&
           run.Err().find(text) != std::string::npos;
  };
  enum class Answered { kScript, kTyped, kCtrlC };
  for (const Answered answered : {Answered::kScript, Answered::kTyped, Answered::kCtrlC}) {
    const bool terminal = answered != Answered::kScript;
    SCOPED_TRACE(!terminal ? "from the script" : answered == Answered::kTyped ? "typed" : "Ctrl-C");
    manager_ = &StartServing();
    fs::remove(log);
    std::vector<std::string> args = {"--model", "Dovev", "--console", "drop", "/Audio Tracks", party.string()};
    int typing = -1;
    if (terminal) {
      typing = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_TRUE(typing >= 0 && grantpt(typing) == 0 && unlockpt(typing) == 0);
      input_ = ptsname(typing);
      if (answered == Answered::kCtrlC) terminal_ = manager_test::TerminalRole::kForeground;
    } else {
      WriteText(root_ / "answers", "ok\nNo\n");
      args.insert(args.begin(), {"--script", (root_ / "answers").string()});
    }
    manager_test::ManagerProcess& run = StartProgram(host_, args);
    input_ = "/dev/null";
    terminal_ = manager_test::TerminalRole::kNone;
    if (terminal) {
      ASSERT_TRUE(told(run, fill)) << run.Err();
      ASSERT_EQ(::write(typing, "ok\n", 3), 3);
      ASSERT_TRUE(told(run, question)) << run.Err();
      // The terminal's interrupt character: SIGINT to its foreground group.
      const std::string answer = answered == Answered::kTyped ? "n\n" : "\x03";
      ASSERT_EQ(::write(typing, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
      if (answered == Answered::kCtrlC) {
        EXPECT_TRUE(told(run, "Ctrl-C: No")) << run.Err();
      }
    }
    const std::optional<int> code = run.Wait(120s);
    if (typing >= 0) ::close(typing);
    EXPECT_EQ(code, 0) << run.Out() << run.Err();
    const std::string said = run.Out() + run.Err();
    EXPECT_NE(said.find(fill), std::string::npos) << said;
    EXPECT_NE(said.find(question), std::string::npos) << said;
    EXPECT_NE(said.find("2 sent, 0 skipped, 0 failed, 0 playlists made\n"), std::string::npos) << said;
    const std::string text = ReadText(log);
    EXPECT_NE(text.find("some required tag fields are missing...manual fill..."), std::string::npos) << text;
    EXPECT_EQ(text.find("Playlist 'Party' created"), std::string::npos) << text;
    Stop();
  }
}

// A file too large for the player fails first; the script answers the question whether to send the rest
// anyway. No sends nothing more: each file not tried, and each one dropped on the dialog while the
// question waits, is named "not sent", the end says that the run broke off (not that it is complete), the
// drop ends with 1 for that and not for every file failing, and the counts add up to the files given.
// Yes (last: it fills the player) sends the rest.
TEST_F(TransferDataHostTest, NoToTheRemainingFilesAfterAFailureNamesEveryFileNotSent) {
  Serve(R"({ "players": [ { "path": "emu:1", "name": "Oru Dovev", "storage_sizes": [4194304], "files": [] } ] })");
  std::string frames;
  while (frames.size() < 6u * 1024 * 1024) frames += frames_;
  const fs::path big = root_ / "music" / "big.mp3";
  WriteText(big, frames + Id3v1("Big", "Bo", "Second", 1));
  const fs::path other = root_ / "music" / "other.mp3";
  WriteText(other, frames_ + Id3v1("Other", "Bo", "Second", 2));
  const fs::path late = root_ / "music" / "late.mp3";
  WriteText(late, frames_ + Id3v1("Late", "Bo", "Second", 4));
  const std::string question = "Would you like to try to transfer the remaining files anyway?";
  const struct {
    const char* what;
    std::string answers;
    std::string counts;
    std::vector<std::string> not_sent;
    std::vector<std::string> sent;
    int exit;
  } cases[] = {
      {"No", "No\n", "0 sent, 0 skipped, 1 failed, 0 playlists made; 2 not sent: stopped after a failure\n",
       {"song.mp3", "other.mp3"}, {}, 1},
      {"a drop while the question waits, then No", "drop \"" + late.string() + "\"\nNo\n",
       "0 sent, 0 skipped, 1 failed, 0 playlists made; 3 not sent: stopped after a failure\n",
       {"song.mp3", "other.mp3", "late.mp3"}, {}, 1},
      {"Yes", "Yes\n", "2 sent, 0 skipped, 1 failed, 0 playlists made\n", {}, {"song.mp3", "other.mp3"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(root_ / "answers", c.answers);
    manager_test::ManagerProcess& run =
        StartProgram(host_, {"--model", "Dovev", "--script", (root_ / "answers").string(), "drop", "/Internal Memory",
                             big.string(), song_.string(), other.string()});
    ASSERT_EQ(run.Wait(120s), c.exit) << run.Out() << run.Err();
    const std::string said = run.Out() + run.Err();
    EXPECT_NE(said.find(question), std::string::npos) << said;
    EXPECT_NE(said.find(c.counts), std::string::npos) << said;
    for (const std::string& name : c.not_sent) EXPECT_NE(said.find(name + ": not sent."), std::string::npos) << name << said;
    if (!c.not_sent.empty()) {
      EXPECT_NE(said.find("Transfer broken off: stopped after a failure."), std::string::npos) << said;
      EXPECT_EQ(said.find("Transfer complete."), std::string::npos) << said;
      EXPECT_NE(said.find("ferrow-shell: the transfer broke off before its end"), std::string::npos) << said;
      EXPECT_EQ(said.find("every file failed"), std::string::npos) << said;
    }
    const auto [code, listing] = Host("Dovev", {"ls", "/Internal Memory"});
    EXPECT_EQ(code, 0) << last_err_;
    for (const std::string title : {"song.mp3", "other.mp3", "late.mp3", "big.mp3"}) {
      const bool expected = std::find(c.sent.begin(), c.sent.end(), title) != c.sent.end();
      EXPECT_EQ(listing.find(title) != std::string::npos, expected) << title << "\n" << listing;
    }
  }
  Stop();
}

}  // namespace
