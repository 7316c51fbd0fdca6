/*
 * Builds the document replication settings window on the main window's QRepdocs query, shown
 * through CRepConf. It also builds a second chain, a provider on the main window's TTipodoc table
 * feeding CTipodoc, so each settings row can show its document type by short name through the
 * NomTipo lookup field. FormCreate opens the document types before the base class starts, and
 * FormClose closes them after the base class has finished.
 */
#include "repdocs/repdocs.h"

#include "grid/dbgrideh.h"
#include "principalyux/principalyux.h"
#include "ui_frepdocs.h"

Tfrepdocs* frepdocs = nullptr;

Tfrepdocs::Tfrepdocs(vcl::Component* owner) : TConfiguracion(owner, QStringLiteral("frepdocs")) {
    Ui::Tfrepdocs ui;
    Montar(ui, fprincipalyux->QRepdocs, CRepConf, QStringLiteral("CRepConf"));
}

Tfrepdocs::~Tfrepdocs() {
    if (frepdocs == this)
        frepdocs = nullptr;
}

void Tfrepdocs::CrearCampos() {
    using db::FieldType;
    PTipodoc = new db::Provider(this, QStringLiteral("PTipodoc"));
    PTipodoc->DataSet = fprincipalyux->TTipodoc;
    CTipodoc = new db::ClientDataSet(this, QStringLiteral("CTipodoc"));
    CTipodoc->provider = PTipodoc;
    // The client dataset is linked to the provider both by pointer and by the provider's name.
    CTipodoc->ProviderName = PTipodoc->Name();

    CTipodocTIDO_COD = Campo(CTipodoc, QStringLiteral("TIDO_COD"), FieldType::ftInteger, 0, true, false, {});
    CTipodocTIDO_NOMCORTO = Campo(CTipodoc, QStringLiteral("TIDO_NOMCORTO"), FieldType::ftString, 8, true, false, {});
    CTipodocTIDO_NOMLARGO = Campo(CTipodoc, QStringLiteral("TIDO_NOMLARGO"), FieldType::ftString, 30, true, false, {});
    CTipodocTIDO_MODULO = Campo(CTipodoc, QStringLiteral("TIDO_MODULO"), FieldType::ftString, 20, false, false, {});
    // The eight TIDO_ indicator columns share one shape: one-character strings with the fifth
    // argument false and the sixth true. The lambda keeps them alike.
    auto indicador = [this](const char* nombre) {
        return Campo(CTipodoc, QString::fromLatin1(nombre), FieldType::ftString, 1, false, true, {});
    };
    CTipodocTIDO_INVE = indicador("TIDO_INVE");
    CTipodocTIDO_CART = indicador("TIDO_CART");
    CTipodocTIDO_CXP = indicador("TIDO_CXP");
    CTipodocTIDO_CAJA = indicador("TIDO_CAJA");
    CTipodocTIDO_BCOS = indicador("TIDO_BCOS");
    CTipodocTIDO_NOM = indicador("TIDO_NOM");
    CTipodocTIDO_IMP = indicador("TIDO_IMP");
    CTipodocTIDO_PROD = indicador("TIDO_PROD");

    CRepConfREPC_TIPO =
        Campo(CRepConf, QStringLiteral("REPC_TIPO"), FieldType::ftInteger, 0, true, false, QStringLiteral("Tipo"));
    CRepConfREPC_PREF =
        Campo(CRepConf, QStringLiteral("REPC_PREF"), FieldType::ftString, 4, true, false, QStringLiteral("Prefijo"));
    CRepConfREPC_REPLICA =
        Campo(CRepConf, QStringLiteral("REPC_REPLICA"), FieldType::ftString, 1, false, true, QStringLiteral("Replica"));
    CRepConfREPC_COMPANIA = Campo(CRepConf, QStringLiteral("REPC_COMPANIA"), FieldType::ftString, 3, true, false,
                                  QStringLiteral("Compañía"));
    // For each settings row, NomTipo finds the CTipodoc record whose TIDO_COD equals REPC_TIPO and
    // shows that record's TIDO_NOMCORTO. For example, REPC_TIPO 5 shows the short name of type 5.
    // CTipodoc must be open for the lookup to resolve.
    CRepConfNomTipo = CRepConf->AddLookupField(QStringLiteral("NomTipo"), 60, QStringLiteral("REPC_TIPO"), CTipodoc,
                                               QStringLiteral("TIDO_COD"), QStringLiteral("TIDO_NOMCORTO"));
    CRepConfNomTipo->SetDisplayLabel(QStringLiteral("Tipo documento"));
}

void Tfrepdocs::CrearColumnas() {
    // The grid shows NomTipo in place of the numeric REPC_TIPO, so each type is seen by name.
    DBGridEh1->AddColumn(QStringLiteral("NomTipo"), 301);
    DBGridEh1->AddColumn(QStringLiteral("REPC_PREF"), 35);
    DBGridEh1->AddColumn(QStringLiteral("REPC_REPLICA"), 43);
    DBGridEh1->AddColumn(QStringLiteral("REPC_COMPANIA"), 55);
}

void Tfrepdocs::FormCreate() {
    // Opened before the base start-up so that NomTipo can resolve as soon as the settings rows
    // appear.
    CTipodoc->Open();
    TConfiguracion::FormCreate();
}

void Tfrepdocs::FormClose(vcl::CloseAction& Action) {
    TConfiguracion::FormClose(Action);
    // Closed only after the base class has closed, so the lookup source outlives the settings
    // dataset.
    CTipodoc->Close();
}
