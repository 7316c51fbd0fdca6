// One event's handling: what reaches the destination's FACTURAS_YUX for
// each kind of event, the copy of an invoice row column by column, the
// "ENVIO.TXT" line and the sent stamp.
#include "transfer_fixture.h"

using namespace transfer;

namespace {

class TransferEvent : public TransferFixture {};

QStringList Clientes(const std::vector<QStringList>& rows) {
    QStringList list;
    for (const QStringList& row : rows)
        list << row[0];
    return list;
}

} // namespace

// Every kind of event in one batch, in the order of the table. The
// destination re-inserts a row of prefix "TR" after it is deleted, so that
// the deletion statement leaves one there.
TEST_F(TransferEvent, EachKindOfEventLeavesTheDestinationAsExpected) {
    struct Caso {
        const char* que;
        int tipo;
        std::optional<QString> oper;
        QString pref;
        QStringList origen;  // FACT_CLIENTE of the source rows, in insertion order
        QStringList destino; // the same at the destination before the run
        QStringList despues; // the destination afterwards, sorted
    };
    const std::vector<Caso> casos = {
        {"other type", 100, "I", "OT", {"nuevo"}, {"viejo"}, {"viejo"}},
        {"other type, deletion", 240, "D", "OD", {}, {"viejo"}, {"viejo"}},
        {"no source row", 236, "I", "NS", {}, {"viejo"}, {"viejo"}},
        {"copy into an empty destination", 236, "I", "CE", {"nuevo"}, {}, {"nuevo"}},
        {"replace one row", 236, "M", "RE", {"nuevo"}, {"viejo"}, {"nuevo"}},
        {"replace several rows", 236, "I", "RV", {"nuevo"}, {"viejo 1", "viejo 2", "viejo 3"}, {"nuevo"}},
        {"row still there after the deletion", 236, "I", "TR", {"nuevo"}, {"viejo"}, {"REINSERTADO"}},
        {"deletion without a row", 236, "D", "DN", {"en origen"}, {}, {}},
        {"deletion of one row", 236, "D", "DU", {"en origen"}, {"viejo"}, {}},
        {"deletion with several rows", 236, "D", "DV", {}, {"primero", "segundo", "tercero"}, {"segundo", "tercero"}},
        {"lower-case d copies", 236, "d", "DL", {"nuevo"}, {"viejo"}, {"nuevo"}},
        {"null operation copies", 236, std::nullopt, "ON", {"nuevo"}, {"viejo"}, {"nuevo"}},
        {"empty operation copies", 236, "", "OE", {"nuevo"}, {"viejo"}, {"nuevo"}},
        {"several source rows: the first", 236, "I", "SV", {"primero", "segundo"}, {}, {"primero"}},
    };
    QString origen, destino;
    int id = 1;
    for (const Caso& c : casos) {
        for (const QString& cliente : c.origen)
            origen += FacturaSql(c.pref, "000001", cliente);
        for (const QString& cliente : c.destino)
            destino += FacturaSql(c.pref, "000001", cliente);
        // Another invoice of the same prefix, which no event names.
        destino += FacturaSql(c.pref, "000002", "ajena");
        origen += EventoSql({.id = id,
                             .tipo = c.tipo,
                             .oper = c.oper,
                             .pref = c.pref,
                             .horareg = QTime(8, 0).addSecs(id).toString("HH:mm:ss")});
        ++id;
    }
    Origen(origen);
    Destino(destino + "SET TERM ^ ;\n"
                      "CREATE TRIGGER FACTURAS_REINSERTA FOR FACTURAS_YUX AFTER DELETE AS BEGIN\n"
                      "  IF (OLD.PREF_PRE = 'TR' AND OLD.FACT_CLIENTE <> 'REINSERTADO') THEN\n"
                      "    INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO, FACT_CLIENTE)\n"
                      "    VALUES (OLD.PREF_PRE, OLD.FACT_NUMERO, 'REINSERTADO');\n"
                      "END^\n"
                      "SET TERM ; ^\n");
    Preparar();
    const int beeps = vcl::BeepCount();
    Correr();
    ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(site.log("ERRORES.TXT").isEmpty());
    EXPECT_EQ(vcl::BeepCount(), beeps); // nothing was rejected

    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        EXPECT_EQ(Clientes(EnDestino("select FACT_CLIENTE from FACTURAS_YUX where PREF_PRE = '" + c.pref +
                                     "' and FACT_NUMERO = '000001' order by FACT_CLIENTE")),
                  c.despues);
        EXPECT_EQ(Clientes(EnDestino("select FACT_CLIENTE from FACTURAS_YUX where PREF_PRE = '" + c.pref +
                                     "' and FACT_NUMERO = '000002'")),
                  QStringList{"ajena"});
        // The source is never written.
        EXPECT_EQ(Clientes(EnOrigen("select FACT_CLIENTE from FACTURAS_YUX where PREF_PRE = '" + c.pref + "'")),
                  c.origen);
    }
    // Every event is stamped as sent, none carries an error.
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_TRUE(EnOrigen("select RPEV_ID from replica_eventos where RPEV_ERROR is not null").empty());
    EXPECT_EQ(Log("ENVIO.TXT").size(), int(casos.size()));
    EXPECT_EQ(w->ProgressBar1->Position(), int(casos.size()));
    EXPECT_EQ(w->Edit1->text(), "236,I,SV000001,C");
}

// A copied invoice arrives as stored: 8-bit text, blanks, a long text blob,
// amounts, dates, times and numbers. The one difference allowed is the
// rounding of a five-decimal source amount into a four-decimal column.
TEST_F(TransferEvent, CopiedInvoiceArrivesByteForByte) {
    // At the source FACT_IVA holds five decimals; the destination keeps four.
    Origen("ALTER TABLE FACTURAS_YUX DROP FACT_IVA;\n"
           "ALTER TABLE FACTURAS_YUX ADD FACT_IVA NUMERIC(18,5);\n"
           "ALTER TABLE FACTURAS_YUX ALTER FACT_IVA POSITION 7;\n");
    const QString columnas = "PREF_PRE, FACT_NUMERO, FACT_FECHA, FACT_CLIENTE, FACT_CODCLI, FACT_SUBTOTAL, FACT_IVA, "
                             "FACT_TASA, FACT_ITEMS, FACT_REGISTRO, FACT_HORA, FACT_NOTAS";
    Origen("INSERT INTO FACTURAS_YUX (" + columnas +
           ") VALUES ('FV', '000001', '2024-02-29', 'José Núñez – café €  ', 'AB', 1234567890123.45, "
           "1.23456, 0.1e0, 2147483647, '2024-02-29 23:59:59.9999', '13:14:15.1234', "
           "'Línea 1' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'Línea 2: ñ€''\"' || LPAD('', 30000, 'zÑ'));\n"
           "INSERT INTO FACTURAS_YUX (PREF_PRE, FACT_NUMERO) VALUES ('FV', '000002');\n"
           "INSERT INTO FACTURAS_YUX (" +
           columnas +
           ") VALUES ('FV', '000003', '1900-01-01', '', '', -0.01, -3.99996, -1.5e300, -2147483648, "
           "'1899-12-30 00:00:00', '00:00:00.0001', '');\n" +
           EventoSql({.id = 1, .numero = "000001"}) + EventoSql({.id = 2, .numero = "000002", .horareg = "08:00:01"}) +
           EventoSql({.id = 3, .numero = "000003", .horareg = "08:00:02"}));
    // The third one replaces a row that is already there.
    Destino(FacturaSql("FV", "000003", "viejo", 7));
    Preparar();
    Correr();
    ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(Pendientes().isEmpty());

    // isql prints both sides, the dataset layer aside: text columns come out
    // as their stored bytes, and octet lengths, a hash and exact comparisons
    // cover what a printout could hide (trailing blanks, the blob, the last
    // bits of a double). Amounts are checked apart below.
    const QString comparacion =
        "SELECT PREF_PRE, FACT_NUMERO, FACT_FECHA, FACT_CLIENTE, '|' || FACT_CODCLI || '|', FACT_TASA, FACT_ITEMS, "
        "FACT_REGISTRO, FACT_HORA, OCTET_LENGTH(FACT_CLIENTE), OCTET_LENGTH(FACT_CODCLI), OCTET_LENGTH(FACT_NOTAS), "
        "HASH(FACT_NOTAS), CAST(SUBSTRING(FACT_NOTAS FROM 1 FOR 40) AS VARCHAR(40)), "
        "IIF(FACT_TASA = 0.1e0 OR FACT_TASA = -1.5e300, 'exacto', 'otro') FROM FACTURAS_YUX ORDER BY FACT_NUMERO;";
    const QByteArray enOrigen = testsupport::IsqlOutput(ori(), comparacion);
    ASSERT_TRUE(enOrigen.contains("Jos\xE9 N\xFA\xF1"
                                  "ez \x96 caf\xE9 \x80  "))
        << enOrigen.toStdString();
    ASSERT_TRUE(enOrigen.contains("|AB        |"));
    ASSERT_TRUE(enOrigen.contains("L\xEDnea 1\r\nL\xEDnea 2: \xF1\x80'\""));
    ASSERT_EQ(enOrigen.count("exacto"), 2);
    EXPECT_EQ(testsupport::IsqlOutput(dst(), comparacion), enOrigen);

    // The amounts, in ten-thousandths: the NUMERIC(15,2) as it was, the
    // five-decimal one rounded to four, the empty ones as 0.
    EXPECT_EQ(EnDestino("select FACT_NUMERO, CAST(FACT_SUBTOTAL * 100 AS BIGINT), CAST(FACT_IVA * 10000 AS BIGINT) "
                        "from FACTURAS_YUX order by FACT_NUMERO"),
              (std::vector<QStringList>{
                  {"000001", "123456789012345", "12346"}, {"000002", "0", "0"}, {"000003", "-1", "-40000"}}));
    // The other empty columns stay empty; the empty text stays an empty text.
    EXPECT_EQ(EnDestino("select FACT_FECHA is null, FACT_CLIENTE is null, FACT_CODCLI is null, FACT_TASA is null, "
                        "FACT_ITEMS is null, FACT_REGISTRO is null, FACT_HORA is null, FACT_NOTAS is null "
                        "from FACTURAS_YUX where FACT_NUMERO = '000002'"),
              (std::vector<QStringList>{{"True", "True", "True", "True", "True", "True", "True", "True"}}));
    EXPECT_EQ(EnDestino("select OCTET_LENGTH(FACT_CLIENTE), FACT_CLIENTE is null, OCTET_LENGTH(FACT_NOTAS) "
                        "from FACTURAS_YUX where FACT_NUMERO = '000003'"),
              (std::vector<QStringList>{{"0", "False", "0"}}));
}

// Prefix and number enter every statement with their quotes doubled: the
// source read, both destination reads, the deletion, and the stamp of the
// event that follows.
TEST_F(TransferEvent, QuotesInPrefixAndNumberFindTheirRows) {
    Origen(FacturaSql("O'K", "1'2", "nuevo") + FacturaSql("OK", "12", "sin comillas") +
           EventoSql({.id = 1, .pref = "O'K", .numero = "1'2"}) +
           EventoSql({.id = 2, .oper = "D", .pref = "Q'Q", .numero = "9'9", .horareg = "08:00:01"}));
    Destino(FacturaSql("O'K", "1'2", "viejo") + FacturaSql("OK", "12", "intacta") + FacturaSql("Q'Q", "9'9", "borrar") +
            FacturaSql("QQ", "99", "intacta"));
    Preparar();
    Correr();
    ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_EQ(EnDestino("select PREF_PRE, FACT_NUMERO, FACT_CLIENTE from FACTURAS_YUX order by PREF_PRE"),
              (std::vector<QStringList>{{"O'K", "1'2", "nuevo"}, {"OK", "12", "intacta"}, {"QQ", "99", "intacta"}}));
    EXPECT_EQ(LogResto("ENVIO.TXT"), (QStringList{"1,236,O'K1'2C", "2,236,Q'Q9'9C"}));
}

// Every event of the batch gets its "ENVIO.TXT" line before it is looked
// at, and its stamp: today's date and the time of stamping, with any error
// text left from an earlier attempt kept.
TEST_F(TransferEvent, LogLineAndStampOfEveryEvent) {
    Origen(FacturaSql("FV", "000001", "uno") +
           EventoSql({.id = 7,
                      .pref = "FV",
                      .numero = "000001",
                      .codigo = "ABC",
                      .horareg = "08:00:00",
                      .error = "rechazo anterior"}) +
           EventoSql({.id = 30,
                      .tipo = 100,
                      .oper = std::nullopt,
                      .pref = "RM",
                      .numero = "12",
                      .codigo = "",
                      .horareg = "08:00:01"}) +
           "INSERT INTO replica_eventos (RPEV_ID, RPEV_COMPANIA, RPEV_TIPO, RPEV_FECREG, RPEV_HORAREG) "
           "VALUES (123456, 'DST', 240, '2024-03-01', '08:00:02');\n");
    Preparar();
    const QDateTime antes = QDateTime::currentDateTime().addSecs(-1);
    Correr();
    const QDateTime despues = QDateTime::currentDateTime().addSecs(1);
    ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();

    const QList<LineaLog> log = Log("ENVIO.TXT");
    QStringList resto;
    for (const LineaLog& l : log) {
        resto << l.resto;
        const QDateTime cuando = QDateTime::fromString(l.fecha + " " + l.hora, "dd/MM/yyyy HH:mm:ss");
        EXPECT_TRUE(cuando >= antes && cuando <= despues) << l.fecha.toStdString() << " " << l.hora.toStdString();
    }
    EXPECT_EQ(resto, (QStringList{"7,236,FV000001ABC", "30,100,RM12", "123456,240,"}));
    EXPECT_EQ(w->Edit1->text(), "240,,,");

    const auto sellos = EnOrigen("select RPEV_ID, RPEV_FECREP = CURRENT_DATE, RPEV_HORAREP, RPEV_ERROR "
                                 "from replica_eventos order by RPEV_ID");
    ASSERT_EQ(sellos.size(), 3u);
    const QStringList errores = {"rechazo anterior", "<null>", "<null>"};
    for (size_t i = 0; i < sellos.size(); ++i) {
        SCOPED_TRACE(sellos[i][0].toStdString());
        EXPECT_EQ(sellos[i][1], "True");
        const QTime hora = QTime::fromString(sellos[i][2], "HH:mm:ss");
        ASSERT_TRUE(hora.isValid()) << sellos[i][2].toStdString();
        EXPECT_TRUE(hora >= antes.time() && hora <= despues.time()) << sellos[i][2].toStdString();
        EXPECT_EQ(sellos[i][3], errores[int(i)]);
    }
    EXPECT_EQ(EnDestino("select FACT_CLIENTE from FACTURAS_YUX"), (std::vector<QStringList>{{"uno"}}));
}

// A prefix holding a zero byte is one more character of the key: its row
// is copied and found again for a deletion, and the events after it go
// through.
TEST_F(TransferEvent, ZeroByteInAKeyGoesThrough) {
    const QString cero = "'F' || ascii_char(0) || 'V'";
    Origen(FacturaSql("FZ", "000001", "con cero") + FacturaSql("FV", "000002", "despues") +
           EventoSql({.id = 1, .pref = "FZ", .numero = "000001"}) +
           EventoSql({.id = 2, .oper = "D", .pref = "FZ", .numero = "000009", .horareg = "08:00:01"}) +
           EventoSql({.id = 3, .pref = "FV", .numero = "000002", .horareg = "08:00:02"}) +
           "UPDATE FACTURAS_YUX SET PREF_PRE = " + cero +
           " WHERE PREF_PRE = 'FZ';\n"
           "UPDATE replica_eventos SET RPEV_PREF = " +
           cero + " WHERE RPEV_PREF = 'FZ';\n");
    Destino(FacturaSql("FZ", "000009", "borrar") + "UPDATE FACTURAS_YUX SET PREF_PRE = " + cero + ";\n");
    Preparar();
    Correr();
    ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_EQ(ErrorDe(1), "<null>");
    EXPECT_EQ(EnDestino("select FACT_NUMERO, FACT_CLIENTE, octet_length(PREF_PRE), PREF_PRE = " + cero +
                        " from FACTURAS_YUX order by FACT_NUMERO"),
              (std::vector<QStringList>{{"000001", "con cero", "3", "True"}, {"000002", "despues", "2", "False"}}));
}
