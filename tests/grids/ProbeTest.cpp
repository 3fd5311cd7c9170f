/*
 * Prints the grid's measurements, column widths, focus and record window for a default harness,
 * then its state and focus again after one typed character. It sets no expectations, so no printed
 * value can fail it.
 */
#include "GridHarness.h"
#include <iostream>
TEST(Probe, Numbers)
{
    GridHarness h;
    std::cout << "ready=" << h.ready << " V=" << h.grid->VisibleRowCount() << " rowH=" << h.grid->RowHeight()
              << " titleH=" << h.grid->TitleHeight() << " vp=" << h.Viewport()->width() << "x" << h.Viewport()->height()
              << " dpr=" << h.grid->DevicePixelRatio() << " focus=" << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
              << " visibleCols=" << h.grid->VisibleColCount() << "\n";
    for (int i = 0; i < h.grid->ColumnCount(); ++i) std::cout << h.grid->Columns(i)->Title().toStdString() << ":" << h.grid->Columns(i)->Width << " ";
    std::cout << "\n" << h.State().toStdString() << " | " << h.Window().toStdString() << " | " << h.Check().toStdString() << "\n";
    // Goes to whichever widget KeyTarget() picks; State() gains an "editor=" part if the keystroke
    // opens the editor.
    h.Type("x");
    std::cout << h.State().toStdString() << " focus=" << QApplication::focusWidget()->metaObject()->className() << "\n";
}
