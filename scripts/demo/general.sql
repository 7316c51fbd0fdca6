-- Demo site, general database: applied after the schema and rows of
-- tests/fixtures/general.sql.

UPDATE COMPANIA SET COM_NOMBRE = 'Compañía Origen S.A.' WHERE COMP_COD = 'ORI';
UPDATE COMPANIA SET COM_NOMBRE = 'Distribuidora Destino Ltda.' WHERE COMP_COD = 'DST';
INSERT INTO COMPANIA (COMP_COD, COM_NOMBRE, COMP_NIT, COMP_DIR, COMP_TELS)
  VALUES ('SUR', 'Comercializadora del Sur', '901777888-3', 'Carrera 50 # 2-10', '602 555 0303');

INSERT INTO usuario (USUA_COD, USUA_NOMBRE, USUA_CLAVE)
  VALUES ('SYSDBA', 'Administrador de la demostración', NULL);

COMMIT;
