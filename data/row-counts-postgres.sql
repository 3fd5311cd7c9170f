-- Row counts that the server keeps, so that Shoal learns the count of a table of millions of rows at
-- once instead of counting them. One row per table, changed by statement triggers in the same
-- transaction as the rows: a count read in a snapshot agrees with the rows of that snapshot. Shoal
-- checks it against its own walk of the keys and counts itself where a table has no row here.
CREATE TABLE shoal_row_counts (
  table_name text PRIMARY KEY,
  row_count  bigint NOT NULL
);

-- Runs as the owner of the counts (with the search path of its creation), so that whoever may write a
-- table keeps its count right without being allowed to change the counts themselves.
CREATE FUNCTION shoal_count_rows() RETURNS trigger LANGUAGE plpgsql
  SECURITY DEFINER SET search_path FROM CURRENT AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    UPDATE shoal_row_counts SET row_count = row_count + (SELECT count(*) FROM new_rows) WHERE table_name = TG_TABLE_NAME;
  ELSIF TG_OP = 'DELETE' THEN
    UPDATE shoal_row_counts SET row_count = row_count - (SELECT count(*) FROM old_rows) WHERE table_name = TG_TABLE_NAME;
  ELSE  -- TRUNCATE
    UPDATE shoal_row_counts SET row_count = 0 WHERE table_name = TG_TABLE_NAME;
  END IF;
  RETURN NULL;
END $$;

DO $$
DECLARE
  t text;
BEGIN
  FOREACH t IN ARRAY ARRAY['biolife.DB', 'customer.DB', 'orders.DB'] LOOP
    CONTINUE WHEN to_regclass(quote_ident(t)) IS NULL;
    EXECUTE format('CREATE TRIGGER shoal_count_inserts AFTER INSERT ON %I REFERENCING NEW TABLE AS new_rows '
                   'FOR EACH STATEMENT EXECUTE FUNCTION shoal_count_rows()', t);
    EXECUTE format('CREATE TRIGGER shoal_count_deletes AFTER DELETE ON %I REFERENCING OLD TABLE AS old_rows '
                   'FOR EACH STATEMENT EXECUTE FUNCTION shoal_count_rows()', t);
    EXECUTE format('CREATE TRIGGER shoal_count_truncates AFTER TRUNCATE ON %I '
                   'FOR EACH STATEMENT EXECUTE FUNCTION shoal_count_rows()', t);
    EXECUTE format('INSERT INTO shoal_row_counts VALUES (%L, (SELECT count(*) FROM %I))', t, t);
  END LOOP;
END $$;
