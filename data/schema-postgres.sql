-- The sample database's schema on a PostgreSQL server: the same three tables and columns as
-- schema.sql, with the server's types for the same field kinds:
--   double precision -> float, varchar(n) -> string of n characters, text -> memo, bytea -> blob,
--   timestamp -> date and time.
-- CREATE TABLE, never CREATE OR REPLACE: loading into a database that has the tables already fails
-- and changes nothing.

CREATE TABLE "biolife.DB" (
  "Species No"   double precision NOT NULL PRIMARY KEY,
  "Category"     varchar(15),
  "Common_Name"  varchar(30),
  "Species Name" varchar(40),
  "Length (cm)"  double precision,
  "Length_In"    double precision,
  "Notes"        text,
  "Graphic"      bytea
);

CREATE TABLE "customer.DB" (
  "CustNo"          double precision NOT NULL PRIMARY KEY,
  "Company"         varchar(30),
  "Addr1"           varchar(30),
  "Addr2"           varchar(30),
  "City"            varchar(15),
  "State"           varchar(20),
  "Zip"             varchar(10),
  "Country"         varchar(20),
  "Phone"           varchar(15),
  "FAX"             varchar(15),
  "TaxRate"         double precision,
  "Contact"         varchar(20),
  "LastInvoiceDate" timestamp
);

CREATE TABLE "orders.DB" (
  "OrderNo"       double precision NOT NULL PRIMARY KEY,
  "CustNo"        double precision NOT NULL REFERENCES "customer.DB" ("CustNo"),
  "SaleDate"      timestamp,
  "ShipDate"      timestamp,
  "ShipToContact" varchar(20),
  "ShipVIA"       varchar(7),
  "ItemsTotal"    double precision,
  "AmountPaid"    double precision
);
