#pragma once
// The message box that asks the user what to do when a post or delete meets another program's change.
#include "DataSet.h"

class QWidget;

// Shows the conflict, one line per field that differs (the value the edit started from, the other
// user's, the user's own), with the three choices; Esc or closing the box goes on editing.
TConflictAction AskRecordConflict(QWidget *parent, const TRecordConflict &conflict);

// The button texts, in the order of TConflictAction, for the kind of conflict ('&' marks the Alt key).
QStringList ConflictChoices(const TRecordConflict &conflict);
