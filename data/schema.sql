-- Schema of the sample database behind the alias "DBDEMOS": one SQLite file, three tables.
-- Declared types carry the field kinds the engine checks on open:
--   REAL -> float, VARCHAR(n) -> string of n characters, TEXT -> memo, BLOB -> blob (a picture here),
--   INTEGER -> integer, TIMESTAMP -> date and time (stored as ISO 8601 text, 'YYYY-MM-DD HH:MM:SS').

CREATE TABLE "biolife.DB" (
  "Species No"   REAL NOT NULL PRIMARY KEY,
  "Category"     VARCHAR(15),
  "Common_Name"  VARCHAR(30),
  "Species Name" VARCHAR(40),
  "Length (cm)"  REAL,
  "Length_In"    REAL,
  "Notes"        TEXT,
  "Graphic"      BLOB
);

CREATE TABLE "customer.DB" (
  "CustNo"          REAL NOT NULL PRIMARY KEY,
  "Company"         VARCHAR(30),
  "Addr1"           VARCHAR(30),
  "Addr2"           VARCHAR(30),
  "City"            VARCHAR(15),
  "State"           VARCHAR(20),
  "Zip"             VARCHAR(10),
  "Country"         VARCHAR(20),
  "Phone"           VARCHAR(15),
  "FAX"             VARCHAR(15),
  "TaxRate"         REAL,
  "Contact"         VARCHAR(20),
  "LastInvoiceDate" TIMESTAMP
);

CREATE TABLE "orders.DB" (
  "OrderNo"       REAL NOT NULL PRIMARY KEY,
  "CustNo"        REAL NOT NULL REFERENCES "customer.DB" ("CustNo"),
  "SaleDate"      TIMESTAMP,
  "ShipDate"      TIMESTAMP,
  "ShipToContact" VARCHAR(20),
  "ShipVIA"       VARCHAR(7),
  "ItemsTotal"    REAL,
  "AmountPaid"    REAL
);
