#include "Unit1.h"

TForm1 *Form1 = nullptr;

TForm1::TForm1(TComponent *Owner) : TForm(Owner) {}

void TForm1::DBGrid1DrawColumnCell(TObject *, const TRect &, int, TColumn *, TGridDrawState) {}

void TForm1::Button2Click(TObject *) {}

void TForm1::DBGrid1MouseMove(TObject *, TShiftState, int, int) {}

const TPublished &TForm1::Published() const
{
    static const TPublished published = TPublished()
        .AddField("DataSource1", &TForm1::DataSource1)
        .AddField("Table1", &TForm1::Table1)
        .AddField("DBGrid1", &TForm1::DBGrid1)
        .AddField("Table1SpeciesNo", &TForm1::Table1SpeciesNo)
        .AddField("Table1Category", &TForm1::Table1Category)
        .AddField("Table1Common_Name", &TForm1::Table1Common_Name)
        .AddField("Table1SpeciesName", &TForm1::Table1SpeciesName)
        .AddField("Table1Lengthcm", &TForm1::Table1Lengthcm)
        .AddField("Table1Length_In", &TForm1::Table1Length_In)
        .AddField("Table1Notes", &TForm1::Table1Notes)
        .AddField("Table1Graphic", &TForm1::Table1Graphic)
        .AddField("Button2", &TForm1::Button2)
        .AddMethod("DBGrid1DrawColumnCell", &TForm1::DBGrid1DrawColumnCell)
        .AddMethod("Button2Click", &TForm1::Button2Click)
        .AddMethod("DBGrid1MouseMove", &TForm1::DBGrid1MouseMove);
    return published;
}
