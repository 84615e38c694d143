#include "store/svy_contents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "platform/cipher.h"
#include "platform/file_util.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "tests/test_util.h"

namespace {

std::string Source(const std::string& id, const std::string& end = "2099-12-31 18:00:00.000",
                   const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<survey survey_id=\"" + id + "\" hash=\"h-" +
         id + "\" survey_master_id=\"m-" + id +
         "\">\n\t<period start=\"2026-01-01 09:00:00.000\" end=\"" + end +
         "\" />\n\t<show retake_survey=\"1\" />\n\t<title>Title " + id + "</title>" + extra +
         "\n</survey>";
}

class StoreTest : public ::testing::Test {
 protected:
  // Publishes a source document as the agent does: enciphered, named after the id.
  void Publish(const std::string& id, const std::string& text) {
    CSvyContents writer;
    ASSERT_EQ(
        writer.WriteStoreFile(platform::GetDataPath(platform::kPathSource, id + ".dat"), 1, text),
        1);
  }
  std::string ContentsText() {
    CSvyContents reader;
    std::string text;
    reader.ReadStoreFile(platform::GetDataPath(platform::kPathContents, "contents.dat"), 1, &text);
    return text;
  }
  // The index with its write time blanked, which changes with the clock.
  std::string ContentsShape() {
    return std::regex_replace(ContentsText(), std::regex("write_time=\"[^\"]*\""),
                              "write_time=\"T\"");
  }
  // Indexes published surveys the way a first run of the viewer does.
  void Index(const std::vector<std::string>& ids) {
    CSvyContents first;
    first.ReadContentsDat(ids);
    ASSERT_EQ(first.WriteContentsDat(), 1);
  }
  void WriteContents(const std::string& text) {
    CSvyContents writer;
    ASSERT_EQ(writer.WriteStoreFile(platform::GetDataPath(platform::kPathContents, "contents.dat"),
                                    1, text),
              1);
  }

  testutil::StoreFixture store_;
};

TEST_F(StoreTest, AMissingIndexIsCreatedEmptyFirst) {
  CSvyContents contents;
  EXPECT_EQ(contents.ReadContentsDat({}), 1);
  EXPECT_TRUE(platform::IsDirectory(platform::GetDataPath(platform::kPathSurvey)));
  EXPECT_EQ(ContentsShape(),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<ZDL version=\"1.0.0.1\">\n"
            "\t<contents count=\"0\" write_time=\"T\" />\n"
            "</ZDL>");
}

TEST_F(StoreTest, IndexTextForTwoSurveys) {
  Publish("S1", Source("S1"));
  Publish("S2", Source("S2"));
  CSvyContents contents;
  ASSERT_EQ(contents.ReadContentsDat({"S2", "S1", "S9"}), 1);
  const std::optional<CSurvey> s1 = contents.GetSurvey("S1");
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->GetTitle(), "Title S1");
  EXPECT_EQ(s1->GetHash(), "h-S1");
  EXPECT_EQ(s1->GetSurveyMasterId(), "m-S1");
  EXPECT_FALSE(contents.GetSurvey("S9")) << "no source document, no record";
  ASSERT_TRUE(contents.Update("S1", [](CSurvey& survey) {
    survey.SetStatus(kStatusConfirmed);
    survey.SetTempFile(platform::GetDataPath(platform::kPathTemp, "S1.dat"));
    survey.SetTempContent("<survey survey_id=\"S1\" />");
  }));
  EXPECT_EQ(s1->GetStatus(), kStatusNotAnswered) << "a copy is not changed by the store";
  ASSERT_EQ(contents.WriteXmlTempContent("S1"), 1);
  ASSERT_EQ(contents.WriteContentsDat(), 1);

  const std::string source = platform::GetDataPath(platform::kPathSource, "");
  const std::string temp = platform::GetDataPath(platform::kPathTemp, "S1.dat");
  EXPECT_EQ(ContentsShape(),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<ZDL version=\"1.0.0.1\">\n"
            "\t<contents count=\"2\" write_time=\"T\">\n"
            "\t\t<survey survey_id=\"S1\" hash=\"h-S1\" status=\"2\" server_status=\"0\">\n"
            "\t\t\t<send_server show=\"0\" answer=\"0\" />\n"
            "\t\t\t<source file=\"" +
                source +
                "/S1.dat\" encrypt=\"1\" />\n"
                "\t\t\t<temp file=\"" +
                temp +
                "\" encrypt=\"1\" />\n"
                "\t\t</survey>\n"
                "\t\t<survey survey_id=\"S2\" hash=\"h-S2\" status=\"0\" server_status=\"0\">\n"
                "\t\t\t<send_server show=\"0\" answer=\"0\" />\n"
                "\t\t\t<source file=\"" +
                source +
                "/S2.dat\" encrypt=\"1\" />\n"
                "\t\t</survey>\n"
                "\t</contents>\n"
                "</ZDL>");

  std::string answers, retakes;
  CKRTIni::GetInstance(INI_TYPE_EXPORT)
      ->GetProfileStringW("ExportInfo", "SurveyAnswer", "-", &answers);
  CKRTIni::GetInstance(INI_TYPE_EXPORT)
      ->GetProfileStringW("ExportInfo", "SurveyRetake", "-", &retakes);
  EXPECT_EQ(answers, "S1|");
  EXPECT_EQ(retakes, "S1|");

  // A second store reads the same state back, temp content included.
  CSvyContents again;
  ASSERT_EQ(again.ReadContentsDat({}), 1);
  const std::optional<CSurvey> read = again.GetSurvey("S1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetStatus(), kStatusConfirmed);
  EXPECT_EQ(read->GetTempContent(), "<survey survey_id=\"S1\" />");
}

TEST_F(StoreTest, IndexEntriesAsTheyCome) {
  Publish("A", Source("A"));
  WriteContents(
      "<zdl><contents>"
      "<survey survey_id='A' server_status='7'><send_server show='1' answer='x' /></survey>"
      "<survey survey_id='A' status='1' />"
      "<survey hash='no id' />"
      "<survey survey_id='gone' status='2'><source file='/nowhere/gone.dat' /></survey>"
      "</contents></zdl>");
  CSvyContents contents;
  ASSERT_EQ(contents.ReadContentsDat({"A"}), 1);
  std::map<std::string, CSurvey> byId;
  for (const CSurvey& survey : contents.GetAllSurveys())
    byId[survey.GetSurveyId()] = survey;
  ASSERT_EQ(byId.size(), 3u);
  EXPECT_EQ(byId["A"].GetStatus(), 1) << "the second element updates the first's record";
  EXPECT_EQ(byId["A"].GetServerStatus(), 0);
  EXPECT_EQ(byId["A"].GetSendServerShow(), 1);
  EXPECT_EQ(byId["A"].GetSourceFile(), platform::GetDataPath(platform::kPathSource, "A.dat"))
      << "a record without a source element gets the default path";
  EXPECT_EQ(byId[""].GetHash(), "no id");
  EXPECT_EQ(byId["gone"].GetLoaded(), 0);
  EXPECT_EQ(byId["gone"].GetSourceFile(), "") << "a missing source file is forgotten";

  ASSERT_EQ(contents.WriteContentsDat(), 1);
  EXPECT_EQ(ContentsText().find("/nowhere/gone.dat"), std::string::npos);
  EXPECT_NE(ContentsText().find("survey_id=\"gone\""), std::string::npos) << "the record stays";
}

TEST_F(StoreTest, ASourceForAnotherSurveyIsNotOffered) {
  Publish("S1", Source("S-other"));
  Publish("S2", "<survey survey_id='S2'");  // broken XML
  testutil::LogCapture log;
  CSvyContents contents;
  contents.ReadContentsDat({"S1", "S2"});
  EXPECT_FALSE(contents.GetSurvey("S1"));
  EXPECT_FALSE(contents.GetSurvey("S2"));
  EXPECT_NE(log.Text().find("Error failed validate survey_id [cmd:S1 vs dat:S-other]"),
            std::string::npos);
  EXPECT_NE(log.Text().find("Load Xml Error 1"), std::string::npos);
  std::vector<std::string> ids;
  EXPECT_EQ(contents.GetLoadedSurveyIds(&ids), 0);
}

TEST_F(StoreTest, UnreadableFilesAreMissingFilesNamedInTheLog) {
  Publish("S1", Source("S1"));
  const std::string path = platform::GetDataPath(platform::kPathSource, "S1.dat");
  std::string bytes = testutil::ReadFile(path);
  bytes[bytes.size() - 1] ^= 0x40;
  testutil::WriteFile(path, bytes);
  testutil::WriteFile(platform::GetDataPath(platform::kPathContents, "contents.dat"), "garbage");
  testutil::LogCapture log;
  CSvyContents contents;
  contents.ReadContentsDat({"S1"});
  EXPECT_FALSE(contents.GetSurvey("S1"));
  EXPECT_NE(log.Text().find(path + " does not decipher"), std::string::npos);
  EXPECT_NE(log.Text().find("contents.dat does not decipher"), std::string::npos);
  // The next write replaces the unreadable index with what the store holds.
  ASSERT_EQ(contents.WriteContentsDat(), 1);
  EXPECT_NE(ContentsText().find("survey_id=\"S1\""), std::string::npos);
}

TEST_F(StoreTest, MergeKeepsOtherWritersServerStatusUnlessChangedHereLater) {
  Publish("S1", Source("S1"));
  Publish("S2", Source("S2"));
  Index({"S1", "S2"});
  CSvyContents mine;
  ASSERT_EQ(mine.ReadContentsDat({}), 1);

  // Another process reports both surveys meanwhile.
  {
    CSvyContents other;
    other.ReadContentsDat({});
    ASSERT_TRUE(other.Update("S1", [](CSurvey& survey) { survey.SetServerStatus(3); }));
    ASSERT_TRUE(other.Update("S2", [](CSurvey& survey) { survey.SetServerStatus(3); }));
    ASSERT_EQ(other.WriteContentsDat(), 1);
    EXPECT_EQ(other.GetSurvey("S1")->GetServerStatus(), 3) << "its own change survives its merge";
  }
  // Here S2 changes after the load, within the same second.
  ASSERT_TRUE(mine.Update("S2", [](CSurvey& survey) { survey.SetServerStatus(5); }));
  ASSERT_EQ(mine.WriteContentsDat(), 1);
  EXPECT_EQ(mine.GetSurvey("S1")->GetServerStatus(), 3) << "the other writer's value is kept";
  EXPECT_EQ(mine.GetSurvey("S2")->GetServerStatus(), 5) << "the later change here wins";
  const std::string text = ContentsText();
  EXPECT_NE(text.find("survey_id=\"S1\" hash=\"h-S1\" status=\"0\" server_status=\"3\""),
            std::string::npos);
  EXPECT_NE(text.find("survey_id=\"S2\" hash=\"h-S2\" status=\"0\" server_status=\"5\""),
            std::string::npos);
}

TEST_F(StoreTest, ExpiryDeletesTheFilesThereAreAndRetiresTheRecord) {
  Publish("old", Source("old", "2020-01-01 00:00:00.000"));
  Publish("new", Source("new"));
  CSvyContents contents;
  ASSERT_EQ(contents.ReadContentsDat({"old", "new"}), 1);
  ASSERT_TRUE(contents.Update("old", [](CSurvey& survey) {
    survey.SetAnswerFile(platform::GetDataPath(platform::kPathAnswer, "old"));  // never written
  }));
  const std::optional<CSurvey> old = contents.GetSurvey("old");
  ASSERT_TRUE(old);
  testutil::LogCapture log;
  std::vector<CSurvey> expired;
  EXPECT_EQ(contents.DeleteExpireSurveyDat(nullptr), 0);
  ASSERT_EQ(contents.DeleteExpireSurveyDat(&expired), 1);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].GetSurveyId(), "old");
  EXPECT_EQ(expired[0].GetServerStatus(), kServerStatusExpired);
  EXPECT_EQ(expired[0].GetLoaded(), 0);
  EXPECT_FALSE(platform::PathExists(platform::GetDataPath(platform::kPathSource, "old.dat")));
  EXPECT_NE(log.Text().find("DeleteFileW XmlPathSource"), std::string::npos);
  EXPECT_EQ(log.Text().find("DeleteFileW XmlPathAnswer"), std::string::npos) << "not there";
  EXPECT_EQ(old->GetLoaded(), 1) << "a copy taken before is not changed by the sweep";
  EXPECT_FALSE(contents.GetSurvey("old"));
  EXPECT_TRUE(contents.GetSurvey("new"));
}

TEST_F(StoreTest, AWriterWithoutTheStoreMutexWritesNothing) {
  CSvyContents contents;
  const std::string path = platform::GetDataPath(platform::kPathTemp, "x.dat");
  std::unique_ptr<platform::NamedMutex> holder =
      platform::NamedMutex::Open("Global\\MUTEX_KRTSVYCONTENTSDAT");
  ASSERT_TRUE(holder && holder->TryLock());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(contents.WriteStoreFile(path, 1, "text"), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_FALSE(platform::PathExists(path));
}

TEST_F(StoreTest, StoreFilesAreTrimmedAndEmptyFilesAreMissing) {
  CSvyContents contents;
  const std::string path = platform::GetDataPath(platform::kPathTemp, "t.dat");
  ASSERT_EQ(contents.WriteStoreFile(path, 1, " \r\n<a/>\t\n"), 1);
  std::string text;
  ASSERT_EQ(contents.ReadStoreFile(path, 1, &text), 1);
  EXPECT_EQ(text, "<a/>");
  ASSERT_EQ(contents.ReadStoreFile(path, 0, &text), 1);
  EXPECT_EQ(text.find("<a/>"), std::string::npos) << "decrypt 0 gives the enciphered bytes";
  testutil::WriteFile(path, "");
  EXPECT_EQ(contents.ReadStoreFile(path, 1, &text), 0);
  EXPECT_EQ(contents.ReadStoreFile("", 1, &text), 0);
}

// A writer killed at any moment leaves the old index or the new one, never a torn file.
TEST_F(StoreTest, KilledWritersNeverLeaveATornIndex) {
  for (int i = 0; i < 20; ++i)
    Publish("S" + std::to_string(i), Source("S" + std::to_string(i)));
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i)
    ids.push_back("S" + std::to_string(i));
  Index(ids);
  for (int round = 0; round < 25; ++round) {
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      CSvyContents contents;
      contents.ReadContentsDat({});
      std::vector<std::string> loaded;
      contents.GetLoadedSurveyIds(&loaded);
      for (int n = 0;; ++n) {
        for (const std::string& id : loaded)
          contents.Update(id, [n](CSurvey& survey) { survey.SetStatus(n % 3); });
        contents.WriteContentsDat();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + 1500 * round));
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);

    const std::string text = ContentsText();
    CXmlDoc document;
    ASSERT_EQ(document.LoadFromText(text), 1) << "round " << round << ": " << text.substr(0, 200);
    XmlElement* contents = document.GetElementByPath("zdl/contents");
    ASSERT_NE(contents, nullptr);
    int count = 0;
    for (XmlElement* s = document.FirstChildElement(contents, "survey"); s;
         s = document.NextSiblingElement(s, "survey")) {
      ++count;
    }
    EXPECT_EQ(count, 20) << "round " << round;
    EXPECT_EQ(*document.GetAttribute(contents, "count"), "20");
  }
}

// Two processes report their own surveys at once; each write merges the other's latest report,
// so the index ends with both.
TEST_F(StoreTest, TwoProcessesWritingAtOnceKeepEachOthersReports) {
  Publish("A", Source("A"));
  Publish("B", Source("B"));
  Index({"A", "B"});
  constexpr int kRounds = 15;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      CSvyContents contents;
      bool ok = true;
      for (int round = 1; round <= kRounds; ++round) {
        contents.ReadContentsDat({});
        const int value = 100 * (w + 1) + round;
        if (!contents.Update(w == 0 ? "A" : "B",
                             [value](CSurvey& survey) { survey.SetServerStatus(value); })) {
          _exit(2);
        }
        ok = contents.WriteContentsDat() == 1 && ok;
      }
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = ContentsText();
  EXPECT_NE(text.find("survey_id=\"A\" hash=\"h-A\" status=\"0\" server_status=\"115\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("survey_id=\"B\" hash=\"h-B\" status=\"0\" server_status=\"215\""),
            std::string::npos)
      << text;
}

// The main thread, the pipe thread and a UI thread use one store at once (run under TSan).
TEST_F(StoreTest, ThreadsShareOneStore) {
  for (int i = 0; i < 5; ++i)
    Publish("S" + std::to_string(i), Source("S" + std::to_string(i)));
  Publish("X", Source("X", "2020-01-01 00:00:00.000"));
  CSvyContents contents;
  ASSERT_EQ(contents.ReadContentsDat({"S0", "S1", "S2", "S3", "S4", "X"}), 1);
  std::atomic<bool> done = false;
  std::thread ui([&] {
    for (int n = 0; n < 20; ++n) {
      const std::string id = "S" + std::to_string(n % 5);
      const std::string text = "<survey survey_id=\"S\" n=\"" + std::to_string(n) + "\" />";
      if (n % 2 == 0) {
        contents.Update(id, [&text](CSurvey& survey) { survey.SetTempContent(text); });
        contents.WriteXmlTempContent(id);
      } else {
        contents.WriteXmlTempContent(id, text);
      }
      contents.WriteContentsDat();
    }
  });
  // The main thread reads records while the others change them.
  std::thread reader([&] {
    while (!done) {
      for (const CSurvey& survey : contents.GetAllSurveys())
        EXPECT_FALSE(survey.GetSurveyId().empty());
      if (std::optional<CSurvey> survey = contents.GetSurvey("S1")) {
        EXPECT_EQ(survey->GetTitle(), "Title S1");
      }
    }
  });
  std::thread pipe([&] {
    for (int n = 0; n < 20; ++n) {
      std::vector<CSurvey> expired;
      contents.DeleteExpireSurveyDat(&expired);
      contents.ReadContentsDat({});
      contents.WriteContentsDat();
    }
  });
  ui.join();
  pipe.join();
  done = true;
  reader.join();
  std::vector<std::string> ids;
  contents.GetLoadedSurveyIds(&ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"S0", "S1", "S2", "S3", "S4"}));
}

// A record changed by another thread while the index is being written keeps that change: it is
// neither lost nor overwritten by the file's values when a later write merges the file, which
// another writer (a second store, as another process) keeps changing meanwhile. Each record is
// changed once, at its own moment, as a survey thread changes its survey: a change that a write
// forgets is not made good by a later one.
TEST_F(StoreTest, ChangesMadeWhileTheIndexIsWrittenAreKeptAndWritten) {
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    ids.push_back("S" + std::to_string(i));
    Publish(ids.back(), Source(ids.back()));
  }
  Index(ids);
  CSvyContents mine;
  ASSERT_EQ(mine.ReadContentsDat({}), 1);
  // The time of one write paces the changes, so that they fall among some twenty-five writes
  // however slow the build (a sanitizer's) makes a write.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(mine.WriteContentsDat(), 1);
  const auto pause = std::max<std::chrono::steady_clock::duration>(
      std::chrono::microseconds(500), (std::chrono::steady_clock::now() - before) / 4);
  constexpr int kChanged = 7;
  std::atomic<bool> changing = true;
  std::atomic<bool> theirsRead = false;
  std::atomic<int> written = 0;
  std::atomic<int> shown = 0;
  std::thread changer([&] {
    while (!theirsRead)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const std::string& id : ids) {
      EXPECT_TRUE(mine.Update(id, [](CSurvey& survey) { survey.SetServerStatus(kChanged); }));
      std::this_thread::sleep_for(pause);
    }
    // Both writers go on until each has written a few times, however the machine's load spaces
    // their turns at the store mutex.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((written < 3 || shown < 3) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    changing = false;
  });
  std::thread writer([&] {
    while (changing) {
      if (mine.WriteContentsDat() == 1) ++written;
      // Room for the other writer, which waits for the store mutex by polling it.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Another process's store changes another field of every record and writes it too, so that
  // this store's writes find the file changed and merge it.
  std::thread other([&] {
    CSvyContents theirs;
    EXPECT_EQ(theirs.ReadContentsDat({}), 1);
    theirsRead = true;
    while (changing) {
      for (const std::string& id : ids) {
        theirs.Update(id, [next = shown + 1](CSurvey& survey) { survey.SetSendServerShow(next); });
      }
      if (theirs.WriteContentsDat() == 1) ++shown;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  changer.join();
  writer.join();
  other.join();
  EXPECT_GE(written, 3);
  EXPECT_GE(shown, 3);
  for (const std::string& id : ids) {
    const std::optional<CSurvey> survey = mine.GetSurvey(id);
    ASSERT_TRUE(survey);
    EXPECT_EQ(survey->GetServerStatus(), kChanged) << id << ": the change is in memory";
  }
  ASSERT_EQ(mine.WriteContentsDat(), 1);
  EXPECT_EQ(mine.GetSurvey(ids[0])->GetSendServerShow(), shown.load())
      << "the other writer's change";
  CSvyContents reader;
  ASSERT_EQ(reader.ReadContentsDat({}), 1);
  for (const std::string& id : ids) {
    const std::optional<CSurvey> survey = reader.GetSurvey(id);
    ASSERT_TRUE(survey);
    EXPECT_EQ(survey->GetServerStatus(), kChanged) << id << ": the change is on disk";
    EXPECT_EQ(survey->GetSendServerShow(), shown.load())
        << id << ": the other writer's change stays";
  }
}

// What another process changed in the index since this store read it stays, field by field:
// a record it added, a record it retired, a field it changed; this store's own changes win only
// in the fields it changed.
TEST_F(StoreTest, AStaleStoreWritesOnlyItsOwnChanges) {
  for (const char* id : {"A", "B", "C"})
    Publish(id, Source(id));
  Index({"A", "B", "C"});
  CSvyContents stale;  // a check run that waits on a slow server meanwhile
  ASSERT_EQ(stale.ReadContentsDat({}), 1);

  Publish("D", Source("D"));
  {
    CSvyContents viewer;
    ASSERT_EQ(viewer.ReadContentsDat({"D"}), 1);
    ASSERT_TRUE(viewer.Update("A", [](CSurvey& survey) {
      survey.SetStatus(kStatusSubmitted);
      survey.SetDataUuid("u-A");
    }));
    // Expired: the sweep retires it.
    ASSERT_TRUE(viewer.Update("B", [](CSurvey& survey) { survey.SetEndTime(1); }));
    std::vector<CSurvey> expired;
    ASSERT_EQ(viewer.DeleteExpireSurveyDat(&expired), 1);
    ASSERT_EQ(expired.size(), 1u);
    ASSERT_EQ(viewer.WriteContentsDat(), 1);
  }
  // Another field of the same record.
  ASSERT_TRUE(stale.Update("A", [](CSurvey& survey) { survey.SetServerStatus(7); }));
  ASSERT_TRUE(stale.Update("C", [](CSurvey& survey) { survey.SetStatus(kStatusConfirmed); }));
  ASSERT_EQ(stale.WriteContentsDat(), 1);

  const std::string text = ContentsText();
  EXPECT_NE(text.find("survey_id=\"A\" hash=\"h-A\" status=\"1\" server_status=\"7\" "
                      "data_uuid=\"u-A\""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("survey_id=\"B\""), std::string::npos) << "retired elsewhere: " << text;
  EXPECT_NE(text.find("survey_id=\"C\" hash=\"h-C\" status=\"2\""), std::string::npos);
  EXPECT_NE(text.find("survey_id=\"D\""), std::string::npos) << "indexed elsewhere: " << text;
  // The stale store now holds what the file holds.
  EXPECT_EQ(stale.GetSurvey("A")->GetStatus(), kStatusSubmitted);
  EXPECT_EQ(stale.GetSurvey("A")->GetDataUuid(), "u-A");
}

// A pass that writes the index after every survey (the check run) rewrites it only when a
// record changed; the answer lists likewise. Anything that makes the file differ from the
// records is still written: a change here, a record retired here, the file replaced or removed.
TEST_F(StoreTest, AWriteWithNothingToWriteLeavesTheFilesAlone) {
  for (const char* id : {"A", "B", "C"})
    Publish(id, Source(id));
  Index({"A", "B", "C"});
  const std::string contentsPath = platform::GetDataPath(platform::kPathContents, "contents.dat");
  const std::string listsPath = CKRTIni::GetInstance(INI_TYPE_EXPORT)->FilePath();
  // The file's inode and modification time: a write changes one or the other.
  auto identity = [](const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::string();
    return std::to_string(status.st_ino) + "@" + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec);
  };
  CSvyContents store;
  ASSERT_EQ(store.ReadContentsDat({}), 1);
  ASSERT_EQ(store.WriteContentsDat(), 1);
  const std::string written = identity(contentsPath), listsWritten = identity(listsPath);
  ASSERT_NE(written, "");
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(store.WriteContentsDat(), 1);
  // A change that sets what the record already holds changes nothing in the file.
  ASSERT_TRUE(store.Update("B", [](CSurvey& survey) { survey.SetStatus(survey.GetStatus()); }));
  ASSERT_EQ(store.WriteContentsDat(), 1);
  EXPECT_EQ(identity(contentsPath), written);
  EXPECT_EQ(identity(listsPath), listsWritten);

  struct Case {
    const char* what;
    std::function<void()> make;
    const char* expected;  // in the index afterwards; "" for a record that must be gone
    bool listsChange;
  };
  const Case cases[] = {
      {"a change here",
       [&] { store.Update("A", [](CSurvey& survey) { survey.SetStatus(kStatusSubmitted); }); },
       "survey_id=\"A\" hash=\"h-A\" status=\"1\"", true},
      {"a record retired here",
       [&] {
         store.Update("C", [](CSurvey& survey) { survey.SetEndTime(1); });
         std::vector<CSurvey> expired;
         store.DeleteExpireSurveyDat(&expired);
       },
       "", false},
      {"the file rewritten by another store",
       [&] {
         CSvyContents other;
         other.ReadContentsDat({});
         other.Update("B", [](CSurvey& survey) { survey.SetServerStatus(7); });
         other.WriteContentsDat();
       },
       "survey_id=\"B\" hash=\"h-B\" status=\"0\" server_status=\"7\"", false},
      {"the file removed", [&] { std::filesystem::remove(contentsPath); },
       "survey_id=\"A\" hash=\"h-A\" status=\"1\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = identity(contentsPath), listsBefore = identity(listsPath);
    c.make();
    ASSERT_EQ(store.WriteContentsDat(), 1);
    EXPECT_NE(identity(contentsPath), before);
    EXPECT_EQ(identity(listsPath) != listsBefore, c.listsChange);
    const std::string text = ContentsText();
    if (*c.expected) {
      EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("survey_id=\"C\""), std::string::npos) << text;
    }
    // And nothing more to write after it.
    const std::string after = identity(contentsPath);
    ASSERT_EQ(store.WriteContentsDat(), 1);
    EXPECT_EQ(identity(contentsPath), after);
  }
}

// A damaged index is kept beside and rebuilt from the store's files: no record and no answer
// is lost with it.
TEST_F(StoreTest, ADamagedIndexIsKeptAndRebuiltFromTheFiles) {
  Publish("S1", Source("S1"));
  Publish("S2", Source("S2"));
  Index({"S1", "S2"});
  const std::string answer = platform::GetDataPath(platform::kPathAnswer, "S2");
  const std::string temp = platform::GetDataPath(platform::kPathTemp, "S1.dat");
  {
    CSvyContents writer;
    ASSERT_EQ(writer.WriteStoreFile(answer, 1, "<survey survey_id=\"S2\" />"), 1);
    ASSERT_EQ(writer.WriteStoreFile(temp, 1, "<survey survey_id=\"S1\" />"), 1);
  }
  const std::string index = platform::GetDataPath(platform::kPathContents, "contents.dat");
  const struct {
    const char* name;
    bool flip;  // one flipped byte; else a text that deciphers but does not parse
  } damages[] = {{"flipped byte", true}, {"not XML", false}};
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::string bytes = testutil::ReadFile(index);
    if (damage.flip) {
      bytes[bytes.size() / 2] ^= 0x01;
      testutil::WriteFile(index, bytes);
    } else {
      WriteContents("<ZDL><contents count=\"1\"><survey survey_id=\"S1\"");
      bytes = testutil::ReadFile(index);
    }
    testutil::LogCapture log;
    CSvyContents contents;
    ASSERT_EQ(contents.ReadContentsDat({"S1"}), 1);
    ASSERT_EQ(contents.WriteContentsDat(), 1);
    EXPECT_NE(log.Text().find("the index is rebuilt from the store's files (2 surveys)"),
              std::string::npos)
        << log.Text();
    int kept = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::GetDataPath(platform::kPathContents))) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("contents.dat.damaged-") &&
          testutil::ReadFile(entry.path().string()) == bytes) {
        ++kept;
        std::filesystem::remove(entry.path());
      }
    }
    EXPECT_EQ(kept, 1) << "the damaged index is kept as it was";
    const std::string text = ContentsText();
    EXPECT_NE(text.find("survey_id=\"S1\" hash=\"h-S1\" status=\"0\""), std::string::npos) << text;
    EXPECT_NE(text.find("file=\"" + temp + "\""), std::string::npos) << "the temp save stays";
    EXPECT_NE(text.find("survey_id=\"S2\" hash=\"h-S2\" status=\"2\" server_status=\"3\""),
              std::string::npos)
        << "an answer document means confirmed: " << text;
    EXPECT_NE(text.find("file=\"" + answer + "\""), std::string::npos);
  }
}

// An index that disappears under a running store is written again with the store's records.
TEST_F(StoreTest, AnIndexRemovedUnderARunningStoreKeepsItsRecords) {
  Publish("S1", Source("S1"));
  Publish("S2", Source("S2"));
  Index({"S1", "S2"});
  CSvyContents contents;
  ASSERT_EQ(contents.ReadContentsDat({}), 1);
  ASSERT_TRUE(contents.Update("S2", [](CSurvey& survey) { survey.SetStatus(kStatusSubmitted); }));
  std::filesystem::remove(platform::GetDataPath(platform::kPathContents, "contents.dat"));
  ASSERT_EQ(contents.ReadContentsDat({}), 1);
  EXPECT_TRUE(contents.GetSurvey("S1"));
  ASSERT_TRUE(contents.GetSurvey("S2"));
  EXPECT_EQ(contents.GetSurvey("S2")->GetStatus(), kStatusSubmitted);
  ASSERT_EQ(contents.WriteContentsDat(), 1);
  const std::string text = ContentsText();
  EXPECT_NE(text.find("survey_id=\"S1\""), std::string::npos) << text;
  EXPECT_NE(text.find("survey_id=\"S2\" hash=\"h-S2\" status=\"1\""), std::string::npos) << text;
}

// A source that does not decipher leaves its survey unread, but never ended: the sweep keeps it
// and its user's answers.
TEST_F(StoreTest, ASurveyWhoseSourceCannotBeReadIsNeverSweptAsEnded) {
  Publish("S1", Source("S1"));
  Index({"S1"});
  const std::string source = platform::GetDataPath(platform::kPathSource, "S1.dat");
  const std::string temp = platform::GetDataPath(platform::kPathTemp, "S1.dat");
  {
    CSvyContents writer;
    ASSERT_EQ(writer.WriteStoreFile(temp, 1, "<survey survey_id=\"S1\" />"), 1);
  }
  std::string bytes = testutil::ReadFile(source);
  bytes[bytes.size() - 1] ^= 0x40;
  testutil::WriteFile(source, bytes);
  CSvyContents contents;
  contents.ReadContentsDat({"S1"});
  std::vector<CSurvey> expired;
  ASSERT_EQ(contents.DeleteExpireSurveyDat(&expired), 1);
  EXPECT_TRUE(expired.empty());
  ASSERT_EQ(contents.WriteContentsDat(), 1);
  EXPECT_TRUE(platform::PathExists(source));
  EXPECT_TRUE(platform::PathExists(temp));
  EXPECT_NE(ContentsText().find("survey_id=\"S1\""), std::string::npos);
}

// A machine key that opens none of the store's files (a new key) stops the run: the index is
// neither rebuilt nor rewritten.
TEST_F(StoreTest, AKeyThatOpensNothingLeavesTheStoreAsItIs) {
  Publish("S1", Source("S1"));
  Publish("S2", Source("S2"));
  Index({"S1", "S2"});
  const std::string index = platform::GetDataPath(platform::kPathContents, "contents.dat");
  const std::string before = testutil::ReadFile(index);
  const std::string key = platform::MachineKeyFilePath();
  std::filesystem::remove(key);
  std::string error;
  ASSERT_TRUE(platform::CreateMachineKey(key, &error)) << error;
  platform::ResetMachineKeyCache();
  CSvyContents contents;
  EXPECT_EQ(contents.ReadContentsDat({"S1"}), 0);
  EXPECT_TRUE(contents.KeyRefused());
  EXPECT_EQ(contents.WriteContentsDat(), 0);
  EXPECT_EQ(testutil::ReadFile(index), before);
  for (const auto& entry :
       std::filesystem::directory_iterator(platform::GetDataPath(platform::kPathContents))) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("contents.dat.damaged-"));
  }
}

// A store folder that is a symbolic link is not followed out of the store, for reading or
// writing; nor is a store file that is one.
TEST_F(StoreTest, SymbolicLinksDoNotLeadOutOfTheStore) {
  testutil::TempDir outside;
  const std::string source = platform::GetDataPath(platform::kPathSource);
  ASSERT_TRUE(platform::CreateDirectoryTree(platform::DirName(source)));
  std::filesystem::create_directory_symlink(outside.path(), source);
  CSvyContents contents;
  EXPECT_EQ(contents.WriteStoreFile(platform::GetDataPath(platform::kPathSource, "S1.dat"), 1,
                                    Source("S1")),
            0);
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  std::filesystem::remove(source);

  Publish("S1", Source("S1"));
  const std::string real = outside.path() + "/S2.dat";
  std::filesystem::copy_file(platform::GetDataPath(platform::kPathSource, "S1.dat"), real);
  std::filesystem::create_symlink(real, platform::GetDataPath(platform::kPathSource, "S2.dat"));
  std::string text;
  EXPECT_EQ(
      contents.ReadStoreFile(platform::GetDataPath(platform::kPathSource, "S2.dat"), 1, &text), 0);
  EXPECT_EQ(
      contents.ReadStoreFile(platform::GetDataPath(platform::kPathSource, "S1.dat"), 1, &text), 1);
}

// A load that keeps only what each source document sets in its record (the check command's)
// takes it from the cache of summaries while the document is unchanged, and from the document
// whenever it changed, was replaced or removed, or the cache cannot be used.
// A load takes the records a few hundred at a time. Over a store of several such slices, where
// records without files and documents without a title fall anywhere, every record is taken once
// and given what its own document says, whether the document is parsed or its summary kept.
TEST_F(StoreTest, ALoadOverManySlicesGivesEachRecordItsOwnDocument) {
  constexpr int kSurveys = 700;
  auto idOf = [](int n) {
    char id[8];
    std::snprintf(id, sizeof id, "S%04d", n);
    return std::string(id);
  };
  auto withoutFile = [](int n) { return n % 7 == 3; };
  auto untitled = [](int n) { return n % 5 == 1; };
  std::vector<std::string> ids;
  for (int n = 0; n < kSurveys; ++n) {
    ids.push_back(idOf(n));
    std::string text = Source(ids.back());
    if (untitled(n)) text = std::regex_replace(text, std::regex("<title>[^<]*</title>"), "");
    Publish(ids.back(), text);
  }
  Index(ids);
  // A first load finds these sources gone and writes their records without a file.
  for (int n = 0; n < kSurveys; ++n) {
    if (withoutFile(n)) {
      ASSERT_EQ(::unlink(platform::GetDataPath(platform::kPathSource, ids[n] + ".dat").c_str()), 0);
    }
  }
  {
    CSvyContents first;
    ASSERT_EQ(first.ReadContentsDat({}), 1);
    ASSERT_EQ(first.WriteContentsDat(), 1);
  }
  // The summaries kept by a load are of files still for a few seconds.
  for (int n = 0; n < kSurveys; ++n) {
    if (withoutFile(n)) continue;
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    const std::string path = platform::GetDataPath(platform::kPathSource, ids[n] + ".dat");
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  for (const auto load : {CSvyContents::SourceLoad::kWhole, CSvyContents::SourceLoad::kSummary,
                          CSvyContents::SourceLoad::kSummary}) {
    SCOPED_TRACE(load == CSvyContents::SourceLoad::kWhole ? "whole" : "summary");
    CSvyContents store;
    store.SetSourceLoad(load);
    ASSERT_EQ(store.ReadContentsDat({}), 1);
    std::vector<std::string> loaded, expected;
    store.GetLoadedSurveyIds(&loaded);
    for (int n = 0; n < kSurveys; ++n) {
      if (withoutFile(n)) continue;
      expected.push_back(ids[n]);
      const std::optional<CSurvey> survey = store.GetSurvey(ids[n]);
      ASSERT_TRUE(survey) << ids[n];
      EXPECT_EQ(survey->GetTitle(), untitled(n) ? "" : "Title " + ids[n]) << ids[n];
      EXPECT_EQ(survey->GetHash(), "h-" + ids[n]);
    }
    EXPECT_EQ(loaded, expected);
  }
}

TEST_F(StoreTest, ASummaryLoadTakesEachSourceAsItIsNow) {
  const std::string cachePath = platform::GetDataPath(platform::kPathContents, "sources.cache");
  constexpr char kFirstEnd[] = "2099-12-31 18:00:00.000";
  constexpr char kOtherEnd[] = "2098-06-30 09:30:00.000";  // the same length
  auto sourcePath = [](const std::string& id) {
    return platform::GetDataPath(platform::kPathSource, id + ".dat");
  };
  // Its modification time a minute back, as a document published a while ago has: a summary is
  // kept only of a file that has been still for a few seconds.
  auto settle = [](const std::string& path) {
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  auto enciphered = [](const std::string& text) {
    std::string bytes;
    EXPECT_TRUE(platform::Encipher(text, &bytes));
    return bytes;
  };
  auto summaryLoad = [](const std::string& id) {
    CSvyContents store;
    store.SetSourceLoad(CSvyContents::SourceLoad::kSummary);
    store.ReadContentsDat({});
    return store.GetSurvey(id);
  };
  auto endOf = [](const char* text) {
    int64_t time = 0;
    EXPECT_EQ(ParseSurveyTime(text, &time), 1);
    return time;
  };

  struct Case {
    const char* what;
    std::function<void(const std::string& id)> change;
    const char* end;  // the period's end the second load must give; null: not loaded
  };
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}, kFirstEnd},
      {"published again with another period",
       [&](const std::string& id) { Publish(id, Source(id, kOtherEnd)); }, kOtherEnd},
      {"written in place at the same size",
       [&](const std::string& id) {
         const std::string bytes = enciphered(Source(id, kOtherEnd));
         ASSERT_EQ(bytes.size(), std::filesystem::file_size(sourcePath(id)));
         std::ofstream(sourcePath(id), std::ios::binary | std::ios::trunc) << bytes;
       },
       kOtherEnd},
      {"replaced by another survey's document",
       [&](const std::string& id) { Publish(id, Source("someone-else")); }, nullptr},
      {"removed", [&](const std::string& id) { std::filesystem::remove(sourcePath(id)); }, nullptr},
      {"the cache damaged",
       [&](const std::string&) { testutil::WriteFile(cachePath, enciphered("quorell source")); },
       kFirstEnd},
      {"the cache not deciphering",
       [&](const std::string&) { testutil::WriteFile(cachePath, "not enciphered"); }, kFirstEnd},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "S" + std::to_string(++n);
    Publish(id, Source(id, kFirstEnd));
    settle(sourcePath(id));
    Index({id});
    std::optional<CSurvey> first = summaryLoad(id);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetEndTime(), endOf(kFirstEnd));
    EXPECT_EQ(first->GetTitle(), "Title " + id);
    EXPECT_EQ(first->GetRetakeSurvey(), 1);
    EXPECT_EQ(first->GetSourceContent(), "");  // the text is not kept
    ASSERT_TRUE(platform::PathExists(cachePath));

    c.change(id);
    std::optional<CSurvey> second = summaryLoad(id);
    ASSERT_EQ(second.has_value(), c.end != nullptr);
    if (c.end) {
      EXPECT_EQ(second->GetEndTime(), endOf(c.end));
      EXPECT_EQ(second->GetTitle(), "Title " + id);
    }
    // A load that keeps the text is not touched by any of it.
    CSvyContents whole;
    whole.ReadContentsDat({});
    std::optional<CSurvey> record = whole.GetSurvey(id);
    ASSERT_EQ(record.has_value(), c.end != nullptr);
    if (c.end) {
      EXPECT_NE(record->GetSourceContent(), "");
    }
  }

  // Times made under another time zone are made again.
  const char* zone = std::getenv("TZ");
  const std::optional<std::string> savedZone =
      zone ? std::optional<std::string>(zone) : std::nullopt;
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  const int64_t inUtc = endOf(kFirstEnd);
  ::setenv("TZ", "JST-9", 1);
  ::tzset();
  std::optional<CSurvey> inJapan = summaryLoad("S1");
  const int64_t expected = endOf(kFirstEnd);
  if (savedZone) {
    ::setenv("TZ", savedZone->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  ASSERT_TRUE(inJapan);
  EXPECT_EQ(expected, inUtc - 9 * 3600);
  EXPECT_EQ(inJapan->GetEndTime(), expected);
}

// One process at a time sends a survey's answers.
TEST_F(StoreTest, TheSendLockOfASurveyHasOneHolder) {
  auto first = CSvyContents::TakeSendLock("S1", std::chrono::milliseconds(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CSvyContents::TakeSendLock("S1", std::chrono::milliseconds(0)), nullptr);
  EXPECT_NE(CSvyContents::TakeSendLock("S2", std::chrono::milliseconds(0)), nullptr);
  first.reset();
  EXPECT_NE(CSvyContents::TakeSendLock("S1", std::chrono::milliseconds(0)), nullptr);
}

TEST(SurveyIdTest, OnlyIdsThatNameAFileAndPrintAsXml) {
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"0d3e5a7c-8f1b-4c2d-9e6f-1a2b3c4d5e6f", true},
      {"설문-1", true},
      {std::string(kMaxSurveyIdBytes, 'a'), true},
      {std::string(kMaxSurveyIdBytes + 1, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"tab\there", false},
      {std::string("nul\0", 4), false},
      {"\x7f", false},
      {"\xc2\x85", false},      // C1 control
      {"\xef\xbf\xbe", false},  // U+FFFE
      {"\xed\xa0\x80", false},  // a surrogate
      {"\xc0\xaf", false},      // overlong
      {"\xe2\x82", false},      // cut short
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(IsValidSurveyId(c.id, &why), c.valid) << c.id << ": " << why;
  }
}

}  // namespace
