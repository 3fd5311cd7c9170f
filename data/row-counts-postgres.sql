-- Row counts that the server keeps, so that Shoal learns the count of a table of millions of rows at
-- once instead of counting them. Each insert or delete statement adds a row of its own here (how many
-- rows it added, or minus how many it removed), by a statement trigger in the same transaction as the
-- rows, so that writers of different sessions never wait for one another's counts; a table's count is
-- the sum of its rows, and a count read in a snapshot agrees with the rows of that snapshot. Shoal
-- folds a table's rows into one from time to time (shoal_fold_row_counts), checks the sum against its
-- own walk of the keys, and counts itself where a table has no row here.
--
-- An older form of this file kept one row per table, changed in place; Shoal reads both alike.
CREATE TABLE shoal_row_counts (
  table_name text NOT NULL,
  row_count  bigint NOT NULL
);
CREATE INDEX shoal_row_counts_by_table ON shoal_row_counts (table_name);

-- Runs as the owner of the counts (with the search path of its creation), so that whoever may write a
-- table keeps its count right without being allowed to change the counts themselves.
CREATE FUNCTION shoal_count_rows() RETURNS trigger LANGUAGE plpgsql
  SECURITY DEFINER SET search_path FROM CURRENT AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    INSERT INTO shoal_row_counts SELECT TG_TABLE_NAME, count(*) FROM new_rows HAVING count(*) > 0;
  ELSIF TG_OP = 'DELETE' THEN
    INSERT INTO shoal_row_counts SELECT TG_TABLE_NAME, -count(*) FROM old_rows HAVING count(*) > 0;
  ELSE  -- TRUNCATE, which holds the table alone: nobody else's count can be under way
    DELETE FROM shoal_row_counts WHERE table_name = TG_TABLE_NAME;
    INSERT INTO shoal_row_counts VALUES (TG_TABLE_NAME, 0);
  END IF;
  RETURN NULL;
END $$;

-- Replaces a table's rows by one holding their sum. Rows added meanwhile by transactions not yet
-- committed are not seen, and stay; two folds at once each take only the rows the other left.
CREATE FUNCTION shoal_fold_row_counts(t text) RETURNS void LANGUAGE sql
  SECURITY DEFINER SET search_path FROM CURRENT AS $$
  WITH gone AS (DELETE FROM shoal_row_counts WHERE table_name = t RETURNING row_count)
  INSERT INTO shoal_row_counts SELECT t, sum(row_count) FROM gone HAVING count(*) > 0;
$$;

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
