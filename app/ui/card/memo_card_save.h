#pragma once

#include <QString>
#include <QStringList>

namespace tivomer {

class EntryRepository;
class MemoCardModel;

// What one save of a day memo card did.
struct MemoCardSaveResult
{
    // False when the card had already saved everything, so nothing was tried.
    bool ran = false;
    // One text per write that failed: the line (or "") and the error. The lines written before
    // and after a failure stay written and form the card's one undo step.
    QStringList failures{};

    bool ok() const { return failures.isEmpty(); }
};

// Writes the card's edits in ONE repository batch, so one undo takes back everything the card
// changed: first the entries of lines merged away are deleted, then the day's colour is written
// when it changed (not part of the undo step), then each line from the first to the last is
// created, updated, moved to another save target, deleted (its text cleared) or left alone when
// nothing about it changed. An empty batch adds no undo step.
//
// A write that fails does not stop the others. Every line that was written is brought up to date
// in the model (its entry is the version written, its text the form that version shows), so a
// later save writes only what failed: after a failure the model is left unsaved, and the caller
// shows the failures and keeps the card. After a full success the model is saved and a later
// call does nothing.
[[nodiscard]] MemoCardSaveResult saveMemoCard(MemoCardModel& model, EntryRepository& repository);

} // namespace tivomer
