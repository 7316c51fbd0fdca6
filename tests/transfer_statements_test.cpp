// The transfer's repeated statements carry their values as parameters: what
// reaches the databases is what the quoted texts gave.
#include "transfer_fixture.h"

using namespace transfer;

namespace {
class TransferStatements : public TransferFixture {};
} // namespace

// An event without prefix and number names the invoice whose prefix and
// number are empty texts, as the quoted empty text did; the stamp's time of
// day is whole seconds, as its text form wrote it.
TEST_F(TransferStatements, EmptyKeysAndTheStampsWholeSeconds) {
    Origen(FacturaSql("", "", "sin numero") + FacturaSql("FV", "000001", "otra") +
           "INSERT INTO replica_eventos (RPEV_ID, RPEV_COMPANIA, RPEV_TIPO, RPEV_FECREG, RPEV_HORAREG, RPEV_OPER) "
           "VALUES (5, 'DST', 236, '2024-03-01', '08:00:00', 'I');\n" +
           EventoSql({.id = 6, .oper = "D", .pref = "", .numero = "", .horareg = "08:00:01"}));
    Destino(FacturaSql("", "", "vieja"));
    Preparar();
    Correr();
    ASSERT_TRUE(presenter.shown.empty()) << presenter.texts().join("\n").toStdString();

    // Event 5 copied the row with empty keys; event 6 deleted it again.
    EXPECT_TRUE(Pendientes().isEmpty());
    EXPECT_TRUE(EnDestino("select FACT_CLIENTE from FACTURAS_YUX").empty());
    EXPECT_EQ(testsupport::IsqlOutput(ori(),
                                      "set heading off;\nselect RPEV_ID, extract(millisecond from RPEV_HORAREP), "
                                      "RPEV_FECREP - CURRENT_DATE from replica_eventos order by RPEV_ID;\n")
                  .simplified(),
              "5 0.0 0 6 0.0 0");
}
