/*
 * Handles the events of the main form: it colours the grid's cells, reruns a query for a customer
 * and keeps the grid's hint up to date. The handlers work on components that the stored layout
 * creates. Published() ties the names in that layout to the members of the class, so renaming a
 * component or a handler means changing the layout, the member and the entry here together.
 */
#include "Unit1.h"

TForm1 *Form1 = nullptr;

namespace {
// Species longer than this many inches keep the grid's text colour; the rest are painted red.
constexpr float ShortSpeciesInches = 20.0f;
}

TForm1::TForm1(TComponent *Owner) : TForm(Owner) {}

// Rows striped by record number, the current row white on black, short species in red.
void TForm1::DBGrid1DrawColumnCell(TObject *Sender, const TRect &Rect, int DataCol, TColumn *Column,
                                   TGridDrawState State)
{
    // The cast is unchecked, so this handler may only be attached to a TDBGrid. The stripes rely
    // on the dataset standing on the record being drawn: record 1 gets the first colour, record 2
    // the second.
    TDBGrid *Grid = static_cast<TDBGrid *>(Sender);
    if (Grid->DataSource()->DataSet()->RecNo() % 2 == 1)
        Grid->Canvas->Brush->Color = 0x00EBFEEB;
    else
        Grid->Canvas->Brush->Color = 0x00D7ECCA;

    // ActiveRecord counts from 0 and grid row 0 is the title row, so the first record is row 1.
    // This test comes first, so the current row does not turn red for a short species.
    if (Grid->Row() == Grid->DataLink()->ActiveRecord() + 1) {
        Grid->Canvas->Font->Color = clWhite;
        Grid->Canvas->Brush->Color = clBlack;
    } else if (!(Table1Length_In->AsFloat() > ShortSpeciesInches)) {
        // Exactly 20 inches is still red; 20.5 keeps the grid's colour.
        Grid->Canvas->Font->Color = clRed;
    }
    // Comes last, because it draws with the brush and font chosen above.
    Grid->DefaultDrawColumnCell(Rect, DataCol, Column, State);
}

// Reruns the orders query for the customer table's current customer number.
void TForm1::Button1Click(TObject *)
{
    Query1->Close();
    const int CustNo = Table2CustNo->AsInteger();
    // The name must match the parameter in the query's SQL. It is set while the query is closed,
    // so that Open runs with the new number.
    Query1->ParamByName("Numero")->SetAsInteger(CustNo);
    Query1->Open();
}

// Does nothing, but a layout that names it as a handler needs it to exist and to be published.
void TForm1::Button2Click(TObject *) {}

// The hint names the current cell, whatever cell the pointer is over.
void TForm1::DBGrid1MouseMove(TObject *, TShiftState, int, int)
{
    const int Row = DBGrid1->Row();
    const int Col = DBGrid1->Col();
    // Without the indicator column the hint keeps its earlier text. With titles and indicator
    // shown, the first record's first column reads as row 1, column 1.
    if (DBGrid1->Options.Contains(dgIndicator))
        DBGrid1->Hint = "Position : " + IntToStr(Row) + "-th Row, " + IntToStr(Col) + "-th Column.";
}

const TPublished &TForm1::Published() const
{
    // Built at the first call and shared by every form of this class; it holds member pointers,
    // not objects.
    static const TPublished published = TPublished()
        .AddField("DataSource1", &TForm1::DataSource1)
        .AddField("Table1", &TForm1::Table1)
        .AddField("DBGrid1", &TForm1::DBGrid1)
        .AddField("Query1", &TForm1::Query1)
        .AddField("DataSource2", &TForm1::DataSource2)
        .AddField("Table1SpeciesNo", &TForm1::Table1SpeciesNo)
        .AddField("Table1Category", &TForm1::Table1Category)
        .AddField("Table1Common_Name", &TForm1::Table1Common_Name)
        .AddField("Table1SpeciesName", &TForm1::Table1SpeciesName)
        .AddField("Table1Lengthcm", &TForm1::Table1Lengthcm)
        .AddField("Table1Length_In", &TForm1::Table1Length_In)
        .AddField("Table1Notes", &TForm1::Table1Notes)
        .AddField("Table1Graphic", &TForm1::Table1Graphic)
        .AddField("Table2", &TForm1::Table2)
        .AddField("DataSource3", &TForm1::DataSource3)
        .AddField("Table2CustNo", &TForm1::Table2CustNo)
        .AddField("Table2Company", &TForm1::Table2Company)
        .AddField("Table2Addr1", &TForm1::Table2Addr1)
        .AddField("Table2Addr2", &TForm1::Table2Addr2)
        .AddField("Table2City", &TForm1::Table2City)
        .AddField("Table2State", &TForm1::Table2State)
        .AddField("Table2Zip", &TForm1::Table2Zip)
        .AddField("Table2Country", &TForm1::Table2Country)
        .AddField("Table2Phone", &TForm1::Table2Phone)
        .AddField("Table2FAX", &TForm1::Table2FAX)
        .AddField("Table2TaxRate", &TForm1::Table2TaxRate)
        .AddField("Table2Contact", &TForm1::Table2Contact)
        .AddField("Table2LastInvoiceDate", &TForm1::Table2LastInvoiceDate)
        .AddField("Button2", &TForm1::Button2)
        .AddMethod("DBGrid1DrawColumnCell", &TForm1::DBGrid1DrawColumnCell)
        .AddMethod("Button1Click", &TForm1::Button1Click)
        .AddMethod("Button2Click", &TForm1::Button2Click)
        .AddMethod("DBGrid1MouseMove", &TForm1::DBGrid1MouseMove);
    return published;
}
