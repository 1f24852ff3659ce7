// One message set: the wording of an entry's notices and popups, as the
// message table stores it. The model the service, the console and their
// tests share, with its converters to and from a message table row.
//
// Cells keep the exact text they were stored with (EUC-JP in the service,
// the console's own text in its working copy), because each side reads the
// flags its own way: the service sends a mail only when "command only" is
// "0" and adds the breakdown only when "without details" is "0", while the
// console shows a box checked only for "1". The typed readings are on the
// stored cells (StoredFlag, StoredNumber).
#pragma once

#include <string>

#include "core/QuotaEntry.h"
#include "core/RecordTable.h"

namespace zentrav {

// A mail notice's wording.
struct NoticeWording {
    std::string subject;
    std::string body;     // with %...% placeholders
    std::string command;  // shell command line, with placeholders; empty: none
    StoredFlag commandOnly;
    // "0": the usage breakdown follows the body, "1": none. The release
    // notice has no such field: its text stays empty.
    StoredNumber withoutDetails;
    friend bool operator==(const NoticeWording&, const NoticeWording&) = default;
};

// A popup sent with smbclient.
struct PopupWording {
    StoredFlag on;
    std::string text;
    friend bool operator==(const PopupWording&, const PopupWording&) = default;
};

struct MessageSet {
    StoredNumber number;  // msg_no: 0-9, set n is row n + 1
    NoticeWording warning;
    NoticeWording over;
    NoticeWording release;
    StoredFlag releaseMail;  // the release notice goes out at all
    PopupWording warningPopup;
    PopupWording overPopup;
    StoredFlag overPopupRepeats;  // the repeat pass sends the over popup again
    PopupWording releasePopup;
    friend bool operator==(const MessageSet&, const MessageSet&) = default;
};

// Message table rows (fields of MsgFields, looked up by name without regard
// to case; a missing field or row reads as empty text).
[[nodiscard]] MessageSet MessageSetFromRow(const RecordTable& msg, int row);
// Set n as the service finds it: row n + 1, or an empty set (no mail, no
// command, no popup) when the table has no such row.
[[nodiscard]] MessageSet MessageSetNumbered(const RecordTable& msg, std::int64_t setNumber);
// Writes every cell of set into row; fields the table lacks are skipped.
// The row's msg_no is written only when writeNumber is set.
void WriteMessageSetRow(RecordTable& msg, int row, const MessageSet& set, bool writeNumber = true);

}  // namespace zentrav
