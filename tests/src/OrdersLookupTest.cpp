// Button1Click: the orders of the customer table's current customer.
#include "Form1Fixture.h"

namespace {
// Customers 1220.5 and 1221.5 lie halfway between whole numbers, and the even neighbours 1220 and
// 1222 both exist, so a rounded lookup finds real orders. Orders 2 and 3 differ only in OrderNo.
// The orders of 1222 and 1231 would raise the row count for 1220 if the customer filter were lost.
const char *kOrders = R"sql(
CREATE TABLE "customer.DB" ("CustNo" REAL NOT NULL PRIMARY KEY, "Company" VARCHAR(30), "Addr1" VARCHAR(30),
  "Addr2" VARCHAR(30), "City" VARCHAR(15), "State" VARCHAR(20), "Zip" VARCHAR(10), "Country" VARCHAR(20),
  "Phone" VARCHAR(15), "FAX" VARCHAR(15), "TaxRate" REAL, "Contact" VARCHAR(20), "LastInvoiceDate" TIMESTAMP);
INSERT INTO "customer.DB" ("CustNo", "Company", "City", "State") VALUES
  (1220, 'Coral Co', 'Reefton', 'North'), (1220.5, 'Half Low', 'A', 'B'), (1221.5, 'Half High', 'C', 'D'),
  (1222, 'Kelp Ltd', 'Bayside', 'South'), (1231, 'Tide Inc', 'Cove', 'East');
CREATE TABLE "orders.DB" ("OrderNo" REAL NOT NULL PRIMARY KEY, "CustNo" REAL NOT NULL, "SaleDate" TIMESTAMP,
  "ShipDate" TIMESTAMP, "ShipToContact" VARCHAR(20), "ShipVIA" VARCHAR(7), "ItemsTotal" REAL, "AmountPaid" REAL);
INSERT INTO "orders.DB" ("OrderNo", "CustNo", "SaleDate", "ShipDate", "ShipToContact") VALUES
  (1, 1220, '2024-03-01 00:00:00', '2024-03-04 00:00:00', 'Ann'),
  (2, 1220, '2024-01-10 00:00:00', '2024-01-12 00:00:00', 'Bob'),
  (3, 1220, '2024-01-10 00:00:00', '2024-01-12 00:00:00', 'Bob'),
  (4, 1222, '2024-02-02 00:00:00', NULL, 'Cy'),
  (5, 1231, '2024-05-05 00:00:00', '2024-05-06 00:00:00', NULL);
)sql";
}

class OrdersLookup : public Form1Test
{
protected:
    OrdersLookup() : Form1Test(TestDatabase::SpeciesSchema() + TestDatabase::SpeciesRows(3) + kOrders) {}

    // Scans forward from the current record; a number that is not found stops at Eof and fails the
    // assertion. Comparing doubles exactly works because whole numbers and halves have exact
    // binary forms. The function returns void because ASSERT_EQ requires it.
    void openCustomer(double custNo)
    {
        Form1->Table2->Open();
        while (!Form1->Table2->Eof() && Form1->Table2CustNo->AsFloat() != custNo) Form1->Table2->Next();
        ASSERT_EQ(Form1->Table2CustNo->AsFloat(), custNo);
    }
    // The query's rows as "CustNo,Company,City,State,CustNo_1,SaleDate,ShipDate,ShipToContact" lines.
    QString result()
    {
        // Moves the query's own cursor and leaves it at Eof; First() lets a test call this
        // repeatedly.
        TQuery *q = Form1->Query1;
        QStringList rows;
        for (q->First(); !q->Eof(); q->Next()) {
            QStringList values;
            for (int i = 0; i < q->FieldCount(); ++i) values << q->Fields(i)->AsString();
            rows << values.join(',');
        }
        return rows.join('\n');
    }
    QVariant numero() { return Form1->Query1->ParamByName("Numero")->Value; }
};

TEST_F(OrdersLookup, WithTheCustomerTableClosedAsksForCustomerZero)
{
    // Table2 has not been opened here, so the parameter becomes 0. No customer has that number,
    // hence an open but empty result.
    Form1->Button1Click(nullptr);
    EXPECT_TRUE(Form1->Query1->Active());
    EXPECT_EQ(numero(), QVariant(0));
    EXPECT_EQ(Form1->Query1->ParamByName("Numero")->DataType, ftInteger);
    EXPECT_TRUE(Form1->Query1->IsEmpty());
}

TEST_F(OrdersLookup, ReturnsExactlyThatCustomersOrdersSorted)
{
    openCustomer(1220);
    Form1->Button1Click(nullptr);
    QStringList names;
    for (int i = 0; i < Form1->Query1->FieldCount(); ++i) names << Form1->Query1->Fields(i)->FieldName;
    EXPECT_EQ(names.join(','), "CustNo,Company,City,State,CustNo_1,SaleDate,ShipDate,ShipToContact");
    // Orders 2 and 3 are alike: DISTINCT keeps one. The same rows as the query run by sqlite3.
    const QString expected = db.Sqlite(
        ".separator ,\nSELECT DISTINCT D.CustNo, D.Company, D.City, D.State, D1.CustNo, D1.SaleDate, D1.ShipDate, "
        "D1.ShipToContact FROM \"customer.DB\" D, \"orders.DB\" D1 WHERE D.CustNo = 1220 AND D1.CustNo = D.CustNo "
        "ORDER BY D.CustNo");
    EXPECT_EQ(Form1->Query1->RecordCount(), 2);
    // Whole REAL numbers may print as "1220.0" or "1220"; dropping ".0" before a comma on both
    // sides makes them compare equal.
    EXPECT_EQ(result().replace(".0,", ","), QString(expected).replace(".0,", ","));
    EXPECT_TRUE(result().startsWith("1220,Coral Co,Reefton,North,1220,"));
}

TEST_F(OrdersLookup, HalvesRoundToTheEvenCustomerNumber)
{
    // The two halves together pin the rule: 1220.5 gives 1220, where rounding up would give 1221,
    // and 1221.5 gives 1222, where truncating would give 1221.
    openCustomer(1220.5);
    Form1->Button1Click(nullptr);
    EXPECT_EQ(numero(), QVariant(1220));
    EXPECT_EQ(Form1->Query1->RecordCount(), 2);
    Form1->Table2->Next();  // 1221.5
    Form1->Button1Click(nullptr);
    EXPECT_EQ(numero(), QVariant(1222));
    // Two runs in a row: one open result, for the second value.
    EXPECT_TRUE(Form1->Query1->Active());
    // The first 30 characters end inside CustNo_1, which leaves the dates and the null ShipDate
    // out of the comparison.
    EXPECT_EQ(result().left(30), "1222,Kelp Ltd,Bayside,South,12");
    EXPECT_EQ(Form1->Query1->RecordCount(), 1);
}

TEST_F(OrdersLookup, FailureToOpenPropagatesAndLeavesTheQueryClosed)
{
    // This first run succeeds and leaves the query open, so the final check proves that the failed
    // second run closed it.
    Form1->Button1Click(nullptr);
    db.Sqlite("DROP TABLE \"orders.DB\"");
    EXPECT_THROW(Form1->Button1Click(nullptr), EDBEngineError);
    EXPECT_FALSE(Form1->Query1->Active());
}
