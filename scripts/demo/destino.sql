-- Demo site, destination company DST: applied after the schema and rows of
-- tests/fixtures/destination.sql.

-- Named by the deletion event of ORI.
INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO, FACT_FECHA, FACT_CLIENTE, FACT_CODCLI, FACT_SUBTOTAL, FACT_IVA, FACT_TASA, FACT_ITEMS, FACT_REGISTRO, FACT_HORA, FACT_NOTAS)
  VALUES ('FV', '0999', CURRENT_DATE - 2, 'Ferretería El Martillo', 'C-0009', 45000.00, 8550.0000, 0.19, 1,
          CAST(CURRENT_DATE - 2 AS TIMESTAMP) + 0.4, '09:36:00', 'Anulada en origen.');
-- An earlier copy of ORI's FV 1001, before its last change.
INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO, FACT_FECHA, FACT_CLIENTE, FACT_CODCLI, FACT_SUBTOTAL, FACT_IVA, FACT_TASA, FACT_ITEMS, FACT_REGISTRO, FACT_HORA, FACT_NOTAS)
  VALUES ('FV', '1001', CURRENT_DATE - 1, 'José Peña Núñez', 'C-0001', 1000000.00, 190000.0000, 0.19, 2,
          CAST(CURRENT_DATE - 1 AS TIMESTAMP) + 0.375, '09:00:00', 'Versión anterior.');

COMMIT;
