#pragma once
// A column of the grid, made for one field: what the grid, its layout and its title row share.
#include "Fields.h"
#include "Graphics.h"

// The mark a title shows for the order of its column.
enum class TSortMark { smNone, smAscending, smDescending };
using enum TSortMark;

class TColumn
{
public:
    explicit TColumn(TField *field) : field_(field) {}
    TField *Field() const { return field_; }
    QString Title() const { return field_->DisplayLabel(); }
    TAlignment Alignment() const { return field_->Alignment; }
    int Width = 64;
    TFont Font;
    TColor Color = clWindow;
    // Kept with the column, so a new set of columns starts without marks.
    TSortMark SortMark = smNone;

private:
    TField *field_;
};
