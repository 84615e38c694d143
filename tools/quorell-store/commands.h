// The subcommands of quorell-store, the administrator's command for the local survey store.
//
// Each works on the store of the platform root (QUORELL_PLATFORM_ROOT, "/" when unset), writes
// its results to standard output and its errors to standard error as one line that starts with
// "quorell-store: ", and returns the program's exit status: kExitOk, or kExitFailure with
// nothing changed. Arguments are checked by the caller (main.cc).
#pragma once

#include <cstdint>
#include <string>

namespace quorell_store {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a missing key, an unreadable file, a refused document
inline constexpr int kExitUsage = 2;    // wrong arguments

// The surveys of the index (contents.dat) and the source documents that it does not know yet.
// Reads only; a machine without an index says "no index".
int RunList();

// Writes the deciphered bytes of any store file to standard output, exactly. `file` is a path,
// or, when no such path exists, a store name: "contents.dat", "source/ID", "temp/ID",
// "answer/ID" (<ID>.dat, or the bare ID that the check pass writes) or "schedule" (the agent's
// schedule file); an ID is checked as the store checks survey ids.
int RunCat(const std::string& file);

// Enciphers a survey source document into the source folder as <survey_id>.dat. Refuses a
// document that does not parse, has no root `survey`, or whose survey_id cannot name a store
// file; warns about a period that does not parse or has ended.
int RunPublish(const std::string& sourcePath);

// Checks that every file of the source, temp and answer folders and contents.dat deciphers, that
// every survey document names the survey of its file name, that the index names only files that
// exist and every temp save and answer document there is, that confirmed and submitted records
// have their documents, and that no interrupted write left a file. Prints each problem;
// kExitFailure when there is any.
int RunCheck();

// Rebuilds contents.dat from the store's files (source, temp and answer documents), keeping the
// old index beside it, and removes the leftovers of interrupted writes.
int RunRepair();

// Writes the page that the survey window would show for `survey` to `outPath` and prints its
// path: `survey` is a survey id of the store (its temp save when the index names one, else its
// source document) or, ending in ".xml", a survey document file. The remaining time is written
// into the document first (CSvyAnswer::SetRemainDayToXml); the page comes from the contents
// converter library of the install folder, loaded through the checked loader as the viewer
// loads it, for the display `svyType`.
int RunRender(const std::string& survey, const std::string& outPath, int32_t svyType);

// Creates the machine key; refuses when a key file is already there.
int RunKeygen();

}  // namespace quorell_store
