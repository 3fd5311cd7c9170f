/*
 * Declares the main form: the components its stored layout fills in, the handlers that layout can
 * attach to events, and the table of names that joins the two.
 */
#pragma once
#include "DBGrid.h"
#include "DataSource.h"
#include "Fields.h"
#include "Forms.h"
#include "Query.h"
#include "Table.h"

class TForm1 : public TForm
{
    SHOAL_CLASS(TForm1)
public:  // published: set from the stored layout
    // The constructor leaves these pointers unset, so nothing may use them before the layout is
    // loaded. Each one has an entry of the same name in Published().
    TDataSource *DataSource1;
    TTable *Table1;
    TDBGrid *DBGrid1;
    TQuery *Query1;
    TDataSource *DataSource2;
    TFloatField *Table1SpeciesNo;
    TStringField *Table1Category;
    TStringField *Table1Common_Name;
    TStringField *Table1SpeciesName;
    TFloatField *Table1Lengthcm;
    TFloatField *Table1Length_In;
    TMemoField *Table1Notes;
    TGraphicField *Table1Graphic;
    TTable *Table2;
    TDataSource *DataSource3;
    TFloatField *Table2CustNo;
    TStringField *Table2Company;
    TStringField *Table2Addr1;
    TStringField *Table2Addr2;
    TStringField *Table2City;
    TStringField *Table2State;
    TStringField *Table2Zip;
    TStringField *Table2Country;
    TStringField *Table2Phone;
    TStringField *Table2FAX;
    TFloatField *Table2TaxRate;
    TStringField *Table2Contact;
    TDateTimeField *Table2LastInvoiceDate;
    TButton *Button2;

    // The parameters must fit the event the layout attaches a handler to; the layout reader
    // refuses a method of another shape.
    void DBGrid1DrawColumnCell(TObject *Sender, const TRect &Rect, int DataCol, TColumn *Column, TGridDrawState State);
    void Button1Click(TObject *Sender);
    void Button2Click(TObject *Sender);
    void DBGrid1MouseMove(TObject *Sender, TShiftState Shift, int X, int Y);

public:
    explicit TForm1(TComponent *Owner);
    const TPublished &Published() const override;
};

extern TForm1 *Form1;
