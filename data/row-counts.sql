-- Row counts that the database keeps, so that Shoal learns the count of a table of millions of rows at
-- once instead of counting them: one row per table, changed by triggers in the same transaction as
-- the rows. Shoal checks it against its own walk of the keys and counts itself where a table has no
-- row here. (The server's form is row-counts-postgres.sql.)
CREATE TABLE shoal_row_counts (
  table_name TEXT PRIMARY KEY,
  row_count  INTEGER NOT NULL
);
INSERT INTO shoal_row_counts VALUES ('biolife.DB', (SELECT count(*) FROM "biolife.DB"));
CREATE TRIGGER "shoal_count_inserts_biolife.DB" AFTER INSERT ON "biolife.DB" BEGIN
  UPDATE shoal_row_counts SET row_count = row_count + 1 WHERE table_name = 'biolife.DB';
END;
CREATE TRIGGER "shoal_count_deletes_biolife.DB" AFTER DELETE ON "biolife.DB" BEGIN
  UPDATE shoal_row_counts SET row_count = row_count - 1 WHERE table_name = 'biolife.DB';
END;
