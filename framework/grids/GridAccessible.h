#pragma once
// What assistive technology sees of a grid: a table over the records on screen. Its columns are all
// the data columns (scrolled into view or not), its rows the records in the window, the title row
// gives the column headers, and the current cell is the focused child.
class QWidget;
class TDBGrid;

// Installs the factory that gives each grid its accessible table; safe to call more than once.
void InstallGridAccessibility();
// Marks widget as the Qt side of grid, so the factory gives it the table; safe to call more than
// once. Any accessible interface Qt made for the widget before is replaced.
void RegisterGridWidget(QWidget *widget, TDBGrid *grid);
// Tells assistive technology that the grid's current cell has moved: once the move has settled (in
// the event loop), a selection event and, while the grid has the keyboard focus, a focus event on
// the current cell.
void NotifyCurrentCellMoved(TDBGrid *grid);
